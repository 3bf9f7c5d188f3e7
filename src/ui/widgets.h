#pragma once
// Labels, clickables, buttons, check boxes, single-line editors, scrolling
// lists and images. Widget state (clicks, scroll position, text) lives in
// the view's records; the look is passed in every frame.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/layout.h"
#include "ui/theme.h"

namespace ui {

struct LabelStyle {
    float sizeSp = 16;
    Color color = rgba(0x000000ff);
    Align align = Align::Start;
    // 0: wrap at the available width; 1: one line, shortened with an ellipsis.
    int maxLines = 0;
};

Dimensions label(Context& ctx, const LabelStyle& style, std::string_view text);

// A pressable area. Clicks are collected between frames and taken by the
// view at the start of the next frame.
class Clickable {
public:
    // Takes one click collected since the previous frame.
    bool clicked(Context& ctx);
    bool hovered(const Context& ctx) const { return ctx.hovered(this); }
    bool pressed(const Context& ctx) const { return ctx.pressed(this); }

    // Lays out `content` over the pressable area, with a faint shade while
    // hovered or focused and a ripple per press beneath it. `radius` rounds
    // the shade like the content's background.
    Dimensions layout(Context& ctx, const Widget& content, float radius = 0);

private:
    void update(Context& ctx);

    struct Press {
        PointF pos;
        TimePoint at;
    };
    int clicks_ = 0;
    std::uint64_t seenFrame_ = ~std::uint64_t{0};
    std::vector<Press> presses_;
};

// The standard button: rounded background, inset text.
Dimensions button(Context& ctx, const Theme& th, Clickable& click, std::string_view text,
                  std::optional<Color> background = std::nullopt);
// The standard button with another background and text size (sp); its
// text wraps onto up to `maxLines` lines (0: as many as it needs).
Dimensions button(Context& ctx, const Theme& th, Clickable& click, std::string_view text, Color background,
                  float textSp, int maxLines = 1);
// The standard button's size, greyed out and taking no clicks: an action
// that cannot run now.
Dimensions disabledButton(Context& ctx, const Theme& th, std::string_view text);

struct CheckBox {
    Clickable click;
    bool value = false;
    // Applies this frame's clicks; true when the value changed.
    bool update(Context& ctx);
};

// The look of a check box; the defaults are the toolkit's usual one.
struct CheckBoxStyle {
    float boxDp = 18;
    float tickSp = 14;
    float labelSp = 16;
    // Outline of the empty box; unset: the theme's foreground, faded.
    std::optional<Color> outline;
};

Dimensions checkBox(Context& ctx, const Theme& th, CheckBox& box, std::string_view text,
                    const CheckBoxStyle& style = {});

// A single-line text editor. The text is edited in place; a filter may
// refuse characters as they are typed or pasted.
class Editor {
public:
    const std::string& text() const { return text_; }
    void setText(std::string t);
    std::function<bool(char32_t)> filter;

    // Used by the frame that draws the editor.
    std::string& buffer() { return text_; }
    bool takeReplaced() { return std::exchange(replaced_, false); }

private:
    std::string text_;
    bool replaced_ = false;
};

Dimensions editor(Context& ctx, const Theme& th, Editor& ed, float sizeSp, std::string_view hint);

// A vertical list that lays out only the rows in view, with a scroll bar.
class List {
public:
    using Row = std::function<Dimensions(Context&, int index)>;
    Dimensions layout(Context& ctx, const Theme& th, int count, const Row& row);

    int first = 0;   // first row in view
    int offset = 0;  // pixels of that row scrolled out at the top

private:
    void handleInput(Context& ctx, const Theme& th, int count);
    void scrollToFraction(float top, int count);
    // Estimated from the rows laid out last: pixels above the view, and in all.
    float scrolledPx() const { return float(first) * rowEstimate_ + float(offset); }
    float contentPx(int count) const { return rowEstimate_ * float(count); }
    void drawScrollBar(Context& ctx, const Theme& th, Point size, int count);

    float rowEstimate_ = 0;  // average height of the rows laid out last
    bool barGrabbed_ = false;
    float grabAt_ = 0;       // where in the indicator it was grabbed
    int scrollBarTag_ = 0;   // identity of the scroll bar as an input target
};

// Draws `img` stretched over `rect` (local pixels).
void drawImage(Context& ctx, const Image& img, RectF rect);

}  // namespace ui
