#pragma once
// What the program knows of the desktop: where the displays lie, the windows
// on it and the window in front. Plain records; the back-ends in os/ fill them.
#include <string>

// A display's or window's area in virtual-screen coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The foreground window's title and the file name of its program; both
// empty when unknown.
struct WindowInfo {
    std::string title;
    std::string processName;
};

// A visible top-level window, for the privacy exclusions.
struct DesktopWindow {
    ScreenRect bounds;        // virtual-screen coordinates, frame included where known
    std::string title;        // UTF-8
    std::string processName;  // program file name, empty when unknown
    // The recorder's own window, which no screenshot shows, whatever the
    // exclusions say.
    bool ownWindow = false;
};
