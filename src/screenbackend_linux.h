#pragma once
// The Linux screen back-ends (displays, capture, idle time, foreground
// window). screen_linux.cpp picks one at run time: the Wayland desktop portal
// where a Wayland session offers it, else X11.
#include <chrono>
#include <memory>
#include <string>

#include "winapi.h"
#include "windowlist.h"

// A Linux back-end also lists the desktop's windows for the privacy
// exclusions: what the desktop tells of them may differ per back-end.
class LinuxScreenBackend : public ScreenBackend {
public:
    // The visible windows, bottom to top where known; an error when the
    // desktop does not tell.
    virtual Result<std::vector<DesktopWindow>> windows() = 0;
};

std::unique_ptr<LinuxScreenBackend> makeX11Backend();
// The windows of the X server (under Wayland: the XWayland windows only).
Result<std::vector<DesktopWindow>> listX11Windows();

// True when this process runs in a Wayland session (WAYLAND_DISPLAY set)
// whose session bus offers the ScreenCast portal.
bool waylandPortalReachable();
// `stateDir` keeps the screen-share consent between runs. Idle times below
// `idleThreshold` read as 0: the compositor reports idleness only past it,
// so it must stay below the shortest idle timeout (a minute).
constexpr std::chrono::milliseconds defaultIdleThreshold{10'000};
std::unique_ptr<LinuxScreenBackend> makeWaylandBackend(std::string stateDir,
                                                       std::chrono::milliseconds idleThreshold = defaultIdleThreshold);
