#pragma once
// The layout context of one frame: constraints in, dimensions out.
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ui/fonts.h"
#include "ui/geom.h"
#include "ui/input.h"
#include "ui/ops.h"

namespace ui {

class Context;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// A widget lays itself out within the context's constraints, records its
// drawing and reports its size.
using Widget = std::function<Dimensions(Context&)>;

// Device-independent units: dp for sizes, sp for text, both times the
// display scale and rounded to whole pixels.
struct Metric {
    float scale = 1;
    int dp(float v) const { return int(std::lround(v * scale)); }
    float sp(float v) const { return std::round(v * scale); }
};

// What every context of one frame shares.
struct FrameShared {
    std::vector<Op>* ops = nullptr;
    Router* router = nullptr;
    const Fonts* fonts = nullptr;
    std::uint64_t number = 0;
    std::optional<TimePoint> redrawAt;  // earliest redraw asked for
};

class Context {
public:
    Context(FrameShared& shared, Constraints cs, Metric metric, TimePoint now)
        : constraints(cs), metric(metric), now(now), shared_(&shared) {}

    Constraints constraints;
    Metric metric;
    TimePoint now;

    int dp(float v) const { return metric.dp(v); }
    float sp(float v) const { return metric.sp(v); }

    // The same frame with other constraints.
    Context with(Constraints cs) const {
        Context c = *this;
        c.constraints = cs;
        return c;
    }

    template <class O>
    void add(O o) {
        shared_->ops->emplace_back(std::in_place_type<O>, std::move(o));
    }

    // A child measured but not yet placed: its drawing stays hidden until place().
    struct Recorded {
        Dimensions dims;
        std::size_t at;
    };
    Recorded record(const Widget& w, Constraints cs);
    void place(const Recorded& r, Point offset);
    // Draws below an already recorded child (feedback under a button's
    // content). Returns the child's new handle.
    Recorded underlay(const Recorded& r, const std::function<void()>& draw);
    // Drops a child measured only to learn its size; it must be the last
    // thing recorded.
    void discard(const Recorded& r);
    // Brings children recorded out of order back into the order of
    // `children`, first at the bottom. They must be the last things
    // recorded; their handles are updated.
    void restack(std::span<Recorded> children);

    // Input of this frame for `target`, in the coordinates it registered.
    std::span<const Event> events(const void* target) const { return shared_->router->events(target); }
    bool hovered(const void* target) const { return shared_->router->hovered(target); }
    bool pressed(const void* target) const { return shared_->router->pressed(target); }
    bool focused(const void* target) const { return shared_->router->focused(target); }
    void requestFocus(const void* target) { shared_->router->setFocus(target); }
    // Registers `rect` (local coordinates) as an input area of `target`.
    void registerArea(const void* target, RectF rect, unsigned flags) { add(op::Hit{rect, target, flags}); }

    // Draw another frame at once (more input to handle, an animation).
    void invalidate() { invalidateAt(now); }
    void invalidateAt(TimePoint t) {
        if (!shared_->redrawAt || t < *shared_->redrawAt) shared_->redrawAt = t;
    }

    const Fonts& fonts() const { return *shared_->fonts; }
    std::uint64_t frameNumber() const { return shared_->number; }

private:
    FrameShared* shared_;
};

}  // namespace ui
