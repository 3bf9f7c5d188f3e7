#pragma once
// The visible top-level windows of the desktop, for the privacy exclusions.
// One implementation per platform (windowlist_x11.cpp, windowlist_win32.cpp).
#include <string>
#include <vector>

#include "error.h"
#include "winapi.h"

struct DesktopWindow {
    ScreenRect bounds;        // virtual-screen coordinates, frame included where known
    std::string title;        // UTF-8
    std::string processName;  // program file name, empty when unknown
};

// Every mapped top-level window the window manager knows, bottom to top.
// Fails when the list cannot be had at all; callers then must not assume
// that no window is excluded.
Result<std::vector<DesktopWindow>> listVisibleWindows();
