#pragma once
// One window's GUI state: the library context behind the editors, the fonts,
// input routing and the op list every frame reuses.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "ui/context.h"

struct ImGuiContext;
struct ImDrawData;

namespace ui {

class Editor;

// The system clipboard as the editors use it for copy and paste.
struct Clipboard {
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
};

class Gui {
public:
    static Result<std::unique_ptr<Gui>> create(float scale);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    float scale() const { return scale_; }
    // Rebuilds the fonts for another display scale.
    Status setScale(float scale);
    // Changes whenever the font atlas was rebuilt (its texture must be uploaded again).
    std::uint64_t atlasVersion() const { return atlasVersion_; }

    // Without one, copied text stays inside this window.
    void setClipboard(Clipboard clipboard);

    void queue(InputEvent e) { pending_.push_back(std::move(e)); }
    bool inputPending() const { return !pending_.empty(); }

    // One frame of `size` pixels: routes the next batch of input, lets `draw`
    // lay out the window and returns what to render. The draw data stays valid
    // until the next frame.
    ImDrawData* frame(Point size, TimePoint now, const std::function<void(Context&)>& draw);

    // The drawing of the last frame in window pixels.
    const Resolved& resolved() const { return resolved_; }
    // When the last frame asked to be drawn again, if at all.
    std::optional<TimePoint> redrawAt() const { return redrawAt_; }

    void makeCurrent() const;

private:
    Gui() = default;
    std::vector<InputEvent> takeBatch();
    void layout(Point size, TimePoint now, const std::function<void(Context&)>& draw);
    bool learnCharacters();
    Status rebuildFonts(float scale);
    void feedLibrary(Point size, TimePoint now, const std::vector<InputEvent>& batch);
    ImDrawData* emit(Point size);
    void emitEditor(const Drawn& d);

    ImGuiContext* imgui_ = nullptr;
    float scale_ = 1;
    std::uint64_t atlasVersion_ = 0;
    Fonts fonts_;
    Router router_;
    std::vector<Op> ops_;
    Resolved resolved_;
    std::deque<InputEvent> pending_;
    std::uint64_t frameNumber_ = 0;
    std::optional<TimePoint> redrawAt_;
    std::optional<TimePoint> lastFrame_;
    Editor* activeEditor_ = nullptr;
    Clipboard clipboard_;
    std::string pasted_;  // the library reads pasted text from here
};

}  // namespace ui
