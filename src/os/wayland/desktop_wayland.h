#pragma once
// What a Wayland compositor tells its clients about the user and the
// windows: the input idle time through idle notifications, and the active
// window through the wlroots list of toplevels. Its events are read on a
// thread of its own, so an idle notification is timed when it arrives and
// the compositor never finds this client's socket full.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// A window as the compositor lists it, with the program behind its
// application id (see programOfAppId).
struct ToplevelInfo {
    std::string title;
    std::string appId;
    std::string program;
};

class WaylandDesktop {
public:
    // Connects to the compositor that WAYLAND_DISPLAY names. The compositor
    // reports the user idle after `idleThreshold` without input.
    static Result<std::unique_ptr<WaylandDesktop>> connect(std::chrono::milliseconds idleThreshold);
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Milliseconds since the last input, modulo 2^32: 0 while the last input
    // is less than the threshold ago, else the threshold plus the time since
    // the compositor said so. Nothing when it offers no idle notification.
    std::optional<std::uint32_t> idleMs() const;
    // The activated window; nothing when none is activated or the
    // compositor does not list its windows.
    std::optional<ToplevelInfo> activeToplevel() const;
    // Every window of the compositor's list but the minimized ones, in no
    // particular order; nothing when the compositor does not list its
    // windows.
    std::optional<std::vector<ToplevelInfo>> shownToplevels() const;
    // False once the compositor has closed the connection.
    bool connected() const;

    // Defined in the implementation; public so the protocols' C listeners reach it.
    struct State;

private:
    explicit WaylandDesktop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
