#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr Color hoverShade = rgba(0x88888844);
constexpr auto rippleDuration = std::chrono::milliseconds(350);
constexpr auto animationStep = std::chrono::milliseconds(16);
constexpr const char* ellipsis = "\xE2\x80\xA6";
constexpr int unbounded = 1 << 24;

int ceilPx(float v) { return int(std::ceil(v)); }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of `text` that fits `maxWidth` together with an ellipsis.
std::string ellipsize(const Fonts& fonts, std::string_view text, float px, float maxWidth) {
    if (fonts.measure(text, px).x <= maxWidth) return std::string(text);
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        while (mid > 0 && mid < text.size() && isContinuationByte(text[mid])) --mid;
        if (mid <= lo) break;
        std::string candidate = std::string(text.substr(0, mid)) + ellipsis;
        if (fonts.measure(candidate, px).x <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    while (lo > 0 && lo < text.size() && isContinuationByte(text[lo])) --lo;
    return std::string(text.substr(0, lo)) + ellipsis;
}

}  // namespace

Dimensions label(Context& ctx, const LabelStyle& style, std::string_view text) {
    const float px = ctx.sp(style.sizeSp);
    const Fonts& fonts = ctx.fonts();
    const float maxWidth = float(ctx.constraints.max.x);
    std::string shown;
    float wrap = 0;
    if (style.maxLines == 1) {
        shown = ellipsize(fonts, text, px, maxWidth);
    } else {
        shown = text;
        wrap = maxWidth;
    }
    PointF measured = fonts.measure(shown, px, wrap);
    Point textSize{ceilPx(measured.x), ceilPx(std::max(measured.y, fonts.lineHeight(px)))};
    Point size = ctx.constraints.constrain(textSize);
    float x = float(alignOffset(style.align, size.x - textSize.x));
    ctx.add(op::Text{{x, 0}, std::move(shown), px, style.color, wrap});
    return {size};
}

void Clickable::update(Context& ctx) {
    if (seenFrame_ == ctx.frameNumber()) return;
    seenFrame_ = ctx.frameNumber();
    for (const Event& e : ctx.events(this)) {
        if (e.type == Event::Type::Click) ++clicks_;
        if (e.type == Event::Type::Press) presses_.push_back({e.pos, ctx.now});
    }
    std::erase_if(presses_, [&](const Press& p) { return ctx.now - p.at >= rippleDuration; });
}

bool Clickable::clicked(Context& ctx) {
    update(ctx);
    if (clicks_ == 0) return false;
    if (--clicks_ > 0) ctx.invalidate();
    return true;
}

Dimensions Clickable::layout(Context& ctx, const Widget& content, float radius) {
    update(ctx);
    auto rec = ctx.record(content, ctx.constraints);
    const Point size = rec.dims.size;
    rec = ctx.underlay(rec, [&] {
        ctx.registerArea(this, rectOf(size), hitClick);
        if (hovered(ctx) || ctx.focused(this)) fillRect(ctx, size, hoverShade, radius);
        if (presses_.empty()) return;
        // Each press spreads a fading circle from where it landed.
        const float reach = std::hypot(float(size.x), float(size.y));
        clipped(ctx, rectOf(size), [&] {
            for (const Press& p : presses_) {
                float t = std::chrono::duration<float>(ctx.now - p.at) / std::chrono::duration<float>(rippleDuration);
                float r = reach * std::clamp(t, 0.f, 1.f);
                auto alpha = std::uint8_t(0x40 * (1 - std::clamp(t, 0.f, 1.f)));
                fillEllipse(ctx, {p.pos.x - r, p.pos.y - r, p.pos.x + r, p.pos.y + r}, withAlpha(hoverShade, alpha));
            }
        });
        ctx.invalidateAt(ctx.now + animationStep);
    });
    ctx.place(rec, {});
    return {size};
}

Dimensions button(Context& ctx, const Theme& th, Clickable& click, std::string_view text, std::optional<Color> background) {
    return button(ctx, th, click, text, background.value_or(th.contrastBg), th.smallTextSize);
}

namespace {

// A button's face: its text on a rounded background, pressable where
// `click` is given.
Dimensions buttonFace(Context& ctx, Clickable* click, std::string_view text, Color foreground, Color background,
                      float textSp, int maxLines) {
    const float radius = float(ctx.dp(4));
    const Widget face = [&](Context& inner) {
        return Inset{10, 10, 12, 12}.layout(
            inner, [&](Context& t) { return label(t, {textSp, foreground, Align::Middle, maxLines}, text); });
    };
    auto rec = ctx.record([&](Context& c) { return click ? click->layout(c, face, radius) : face(c); },
                          ctx.constraints);
    rec = ctx.underlay(rec, [&] { fillRect(ctx, rec.dims.size, background, radius); });
    ctx.place(rec, {});
    return rec.dims;
}

// A light grey face whose text still reads at 5:1.
constexpr Color disabledBg = rgba(0xdcdce0ff), disabledFg = rgba(0x55555cff);

}  // namespace

Dimensions button(Context& ctx, const Theme& th, Clickable& click, std::string_view text, Color background,
                  float textSp, int maxLines) {
    return buttonFace(ctx, &click, text, th.contrastFg, background, textSp, maxLines);
}

Dimensions disabledButton(Context& ctx, const Theme& th, std::string_view text) {
    return buttonFace(ctx, nullptr, text, disabledFg, disabledBg, th.smallTextSize, 1);
}

bool CheckBox::update(Context& ctx) {
    bool changed = false;
    while (click.clicked(ctx)) {
        value = !value;
        changed = true;
    }
    return changed;
}

Dimensions checkBox(Context& ctx, const Theme& th, CheckBox& box, std::string_view text, const CheckBoxStyle& style) {
    box.update(ctx);
    return box.click.layout(ctx, [&](Context& c) {
        return Flex{.align = Align::Middle}.layout(c, {
            rigid([&](Context& b) {
                const int side = b.dp(style.boxDp), border = b.dp(2);
                const float radius = float(b.dp(2));
                if (box.value) {
                    fillRect(b, {side, side}, th.contrastBg, radius);
                    float px = b.sp(style.tickSp);
                    PointF m = b.fonts().measure("\xE2\x9C\x93", px);
                    b.add(op::Text{{(side - m.x) / 2, (side - m.y) / 2}, "\xE2\x9C\x93", px, th.contrastFg, 0});
                } else {
                    fillRect(b, {side, side}, style.outline.value_or(withAlpha(th.fg, 0x8a)), radius);
                    b.add(op::Fill{{float(border), float(border), float(side - border), float(side - border)}, th.bg, 0});
                }
                return Dimensions{{side, side}};
            }),
            rigid([&](Context& s) { return spacer(s, 8, 0); }),
            rigid([&](Context& l) { return label(l, {style.labelSp, th.fg}, text); }),
        });
    });
}

void Editor::setText(std::string t) {
    text_ = std::move(t);
    replaced_ = true;
}

Dimensions editor(Context& ctx, const Theme& th, Editor& ed, float sizeSp, std::string_view hint) {
    const float px = ctx.sp(sizeSp);
    int width = ctx.constraints.max.x < unbounded ? ctx.constraints.max.x : std::max(ctx.constraints.min.x, ctx.dp(200));
    Point size = ctx.constraints.constrain({width, ceilPx(px)});
    // The area only covers what lies below; the editor takes its own input.
    ctx.registerArea(&ed, rectOf(size), 0);
    ctx.add(op::EditorBox{&ed, rectOf(size), px, th.fg, std::string(hint)});
    return {size};
}

namespace {

// Where the scroll bar and its indicator lie for a list of `size`.
struct BarGeometry {
    bool visible = false;
    RectF area;  // input area: the whole strip along the right edge
    float trackTop = 0, trackLen = 0, indTop = 0, indLen = 0, viewFrac = 1;
    float x0 = 0, width = 0;
};

BarGeometry barGeometry(const Context& ctx, const Theme& th, Point size, float topPx, float total) {
    BarGeometry g;
    if (total <= float(size.y) || size.y <= 0) return g;
    const float pad = float(ctx.dp(2)), width = float(ctx.dp(6)), minLen = float(ctx.dp(th.fingerSize));
    g.visible = true;
    g.width = width;
    g.x0 = float(size.x) - pad - width;
    g.area = {g.x0 - pad, 0, float(size.x), float(size.y)};
    g.trackTop = pad;
    g.trackLen = std::max(float(size.y) - 2 * pad, 0.f);
    g.viewFrac = float(size.y) / total;
    g.indLen = std::min(std::max(g.viewFrac * g.trackLen, minLen), g.trackLen);
    float topFrac = std::clamp(topPx / total, 0.f, 1 - g.viewFrac);
    g.indTop = g.trackTop + topFrac / (1 - g.viewFrac) * (g.trackLen - g.indLen);
    return g;
}

}  // namespace

void List::scrollToFraction(float top, int count) {
    if (rowEstimate_ <= 0 || count <= 0) return;
    float px = std::max(top, 0.f) * rowEstimate_ * float(count);
    first = std::clamp(int(px / rowEstimate_), 0, count - 1);
    offset = int(px - float(first) * rowEstimate_);
}

void List::handleInput(Context& ctx, const Theme& th, int count) {
    for (const Event& e : ctx.events(this))
        if (e.type == Event::Type::Scroll) offset += int(std::lround(e.scroll.y / 120 * float(ctx.dp(40))));

    const Point size = ctx.constraints.max;
    BarGeometry g = barGeometry(ctx, th, size, scrolledPx(), contentPx(count));
    for (const Event& e : ctx.events(&scrollBarTag_)) {
        switch (e.type) {
        case Event::Type::Press: {
            barGrabbed_ = g.visible;
            bool onIndicator = e.pos.y >= g.indTop && e.pos.y < g.indTop + g.indLen;
            grabAt_ = onIndicator ? e.pos.y - g.indTop : g.indLen / 2;
            [[fallthrough]];
        }
        case Event::Type::Drag:
            if (barGrabbed_ && g.trackLen > g.indLen) {
                float indTop = e.pos.y - grabAt_ - g.trackTop;
                scrollToFraction(indTop / (g.trackLen - g.indLen) * (1 - g.viewFrac), count);
                g = barGeometry(ctx, th, size, scrolledPx(), contentPx(count));
            }
            break;
        case Event::Type::Release:
        case Event::Type::Cancel: barGrabbed_ = false; break;
        default: break;
        }
    }
}

Dimensions List::layout(Context& ctx, const Theme& th, int count, const Row& row) {
    const Point size = ctx.constraints.max;
    handleInput(ctx, th, count);
    first = std::clamp(first, 0, std::max(count - 1, 0));
    if (count == 0) offset = 0;
    const Constraints rowCs{{size.x, 0}, {size.x, unbounded}};
    auto measure = [&](int i) {
        auto r = ctx.record([&](Context& c) { return row(c, i); }, rowCs);
        ctx.discard(r);
        return r.dims.size.y;
    };
    // Scrolled above the first row in view: bring earlier rows in.
    auto settleTop = [&] {
        while (offset < 0 && first > 0) offset += measure(--first);
        offset = std::max(offset, 0);
    };
    settleTop();

    ctx.registerArea(this, rectOf(size), hitScroll);
    int bottomGap = 0;
    auto layoutRows = [&](Context& c) {
        int y = -offset, i = first, laidOut = 0, height = 0;
        for (; i < count && y < size.y; ++i) {
            auto r = c.record([&](Context& rc) { return row(rc, i); }, rowCs);
            int h = r.dims.size.y;
            if (y + h <= 0 && i + 1 < count) {
                // Entirely above the top: it leaves the view.
                c.discard(r);
                ++first;
                offset -= h;
            } else {
                c.place(r, {0, y});
                ++laidOut;
                height += h;
            }
            y += h;
        }
        if (laidOut > 0) rowEstimate_ = float(height) / float(laidOut);
        bottomGap = i == count ? std::max(size.y - y, 0) : 0;
        return Dimensions{size};
    };
    clipped(ctx, rectOf(size), [&] {
        auto rows = ctx.record(layoutRows, exact(size));
        if (bottomGap > 0 && (first > 0 || offset > 0)) {
            // Scrolled past the end: pull the last rows down to the bottom.
            ctx.discard(rows);
            offset -= bottomGap;
            settleTop();
            rows = ctx.record(layoutRows, exact(size));
        }
        ctx.place(rows, {});
    });
    drawScrollBar(ctx, th, size, count);
    return {size};
}

void List::drawScrollBar(Context& ctx, const Theme& th, Point size, int count) {
    BarGeometry g = barGeometry(ctx, th, size, scrolledPx(), contentPx(count));
    if (!g.visible) return;
    ctx.registerArea(&scrollBarTag_, g.area, hitPointer);
    bool active = ctx.hovered(&scrollBarTag_) || barGrabbed_;
    ctx.add(op::Fill{{g.x0, g.indTop, g.x0 + g.width, g.indTop + g.indLen}, withAlpha(th.fg, active ? 200 : 150),
                     float(ctx.dp(3))});
}

void drawImage(Context& ctx, const Image& img, RectF rect) { ctx.add(op::DrawImage{&img, rect}); }

}  // namespace ui
