#pragma once
// What the Win32 screen back-end (winapi_win32.cpp) takes from its neighbours.
#include <windows.h>

#include <vector>

#include "os/screen.h"

// Per-monitor DPI awareness for the calling thread while it lives: monitor
// bounds, window rectangles and screen pixels then come in physical pixels,
// whatever the process declares. An unaware thread on a scaled display
// would get shrunken coordinates and a partial screen.
class PhysicalPixelsScope {
public:
    PhysicalPixelsScope() : previous_(becomeAware()) {}
    ~PhysicalPixelsScope() {
        if (previous_) SetThreadDpiAwarenessContext(previous_);
    }
    PhysicalPixelsScope(const PhysicalPixelsScope&) = delete;
    PhysicalPixelsScope& operator=(const PhysicalPixelsScope&) = delete;

private:
    static DPI_AWARENESS_CONTEXT becomeAware() {
        if (auto previous = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return previous;
        // Windows 10 before 1703 (and Wine 8) know only the first per-monitor mode.
        return SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }

    DPI_AWARENESS_CONTEXT previous_;
};

// Every visible top-level window, bottom to top.
Result<std::vector<DesktopWindow>> listWin32Windows();

// The recorder's main window: a window of this process of the toolkit's
// window class (other windows of this process, a test's own say, are not).
bool isOwnWindow(HWND window);
