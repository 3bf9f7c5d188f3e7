#pragma once
// The Linux screen back-ends. screen_linux.cpp picks one at run time: the
// Wayland desktop portal where a Wayland session offers it, else X11.
#include <chrono>
#include <memory>
#include <string>

#include "os/screen.h"

std::unique_ptr<Screen> makeX11Backend();
// The windows of the X server (under Wayland: the XWayland windows only).
Result<std::vector<DesktopWindow>> listX11Windows();

// True when this process runs in a Wayland session (WAYLAND_DISPLAY set)
// whose session bus offers the ScreenCast portal.
bool waylandPortalReachable();
// `stateDir` keeps the screen-share consent between runs. Idle times below
// `idleThreshold` read as 0: the compositor reports idleness only past it,
// so it must stay below the shortest idle timeout (a minute).
constexpr std::chrono::milliseconds defaultIdleThreshold{10'000};
std::unique_ptr<Screen> makeWaylandBackend(std::string stateDir,
                                                       std::chrono::milliseconds idleThreshold = defaultIdleThreshold);
