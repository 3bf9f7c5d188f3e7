#pragma once
// The Linux screen back-ends (displays, capture, idle time, foreground
// window). screen_linux.cpp picks one at run time: the Wayland desktop portal
// where a Wayland session offers it, else X11.
#include <memory>
#include <string>

#include "winapi.h"
#include "windowlist.h"

std::unique_ptr<ScreenBackend> makeX11Backend();
// The windows of the X server (under Wayland: the XWayland windows only).
Result<std::vector<DesktopWindow>> listX11Windows();

// True when this process runs in a Wayland session (WAYLAND_DISPLAY set)
// whose session bus offers the ScreenCast portal.
bool waylandPortalReachable();
// `stateDir` keeps the screen-share consent between runs.
std::unique_ptr<ScreenBackend> makeWaylandBackend(std::string stateDir);
