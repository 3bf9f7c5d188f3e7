#pragma once
// Input between frames: raw window events are routed to the areas the
// previous frame registered (topmost first) and queued per target, so each
// widget reads its own events in the next frame.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/ops.h"

namespace ui {

enum class Key { None, Left, Right, Up, Down, Home, End, PageUp, PageDown, Enter, Escape, Backspace, Delete, Tab,
                 Space, A, C, V, X, Y, Z, Other, Count };

enum Mods : unsigned { modShift = 1, modCtrl = 2, modAlt = 4, modSuper = 8 };

// A raw event as the window delivers it, in window pixels.
struct InputEvent {
    enum class Type { Move, Press, Release, Scroll, KeyDown, KeyUp, Text, Leave } type = Type::Move;
    PointF pos{};
    int button = 0;     // 0 left, 1 right, 2 middle
    PointF scroll{};    // wheel: y < 0 is a notch away from the user (-120 per notch)
    Key key = Key::None;
    unsigned mods = 0;
    std::string text{};  // UTF-8, for Type::Text

    // Changes button or key state: the GUI library behind the editors reads
    // such state once per frame, so one frame takes at most one of these.
    bool isTransition() const {
        return type == Type::Press || type == Type::Release || type == Type::KeyDown || type == Type::KeyUp;
    }
};

// An event as a target receives it; positions in the target's own coordinates.
struct Event {
    enum class Type { Press, Release, Click, Cancel, Drag, Scroll, Key, FocusIn, FocusOut } type = Type::Press;
    PointF pos{};
    int button = 0;
    PointF scroll{};
    Key key = Key::None;
    unsigned mods = 0;
    bool keyDown = false;
};

class Router {
public:
    // Starts a frame: forgets the previous frame's events and routes one
    // batch of raw events (see InputEvent::isTransition).
    void route(std::span<const InputEvent> batch, bool textInputActive);
    // The areas of the frame just drawn; they receive the next batch. The
    // hovered target is found anew under the resting pointer, since the
    // layout may have moved beneath it (a scroll, another view). Returns
    // true when that changed it.
    bool setHits(std::vector<HitArea> hits);
    const std::vector<HitArea>& hits() const { return hits_; }

    std::span<const Event> events(const void* target) const;

    bool hovered(const void* target) const { return target && hovered_ == target; }
    bool pressed(const void* target) const { return target && grab_.target == target && buttonsHeld_ != 0; }
    bool focused(const void* target) const { return target && focus_ == target; }
    const void* focus() const { return focus_; }
    // Moves the keyboard focus at once; the old and new owner hear of it
    // in the next frame.
    void setFocus(const void* target);

private:
    const HitArea* topmost(PointF p, unsigned flags) const;
    void push(const void* target, Event e) { events_[target].push_back(e); }
    void press(const InputEvent& e);
    void release(const InputEvent& e);
    void move(const InputEvent& e);
    const void* under(PointF p) const;
    void pointAt(PointF p) {
        pointer_ = p;
        pointerInside_ = true;
    }

    std::vector<HitArea> hits_;
    std::unordered_map<const void*, std::vector<Event>> events_;
    std::vector<std::pair<const void*, Event>> focusNotices_;
    HitArea grab_{};
    unsigned buttonsHeld_ = 0;
    PointF pointer_{};
    bool pointerInside_ = false;
    const void* hovered_ = nullptr;
    const void* focus_ = nullptr;
};

}  // namespace ui
