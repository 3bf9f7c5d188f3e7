#pragma once
// The tray menu's actions offered to the desktop itself: GNOME has no tray,
// and our shell extension shows the menu in its top bar instead. One
// implementation per platform (os/linux, os/win32).
#include <functional>
#include <string>

struct DesktopMenuStatus {
    std::string text;  // the status entry's text
    bool paused = false;
};

// Every handler runs on the desktop service's thread and must not block.
struct DesktopMenu {
    std::function<DesktopMenuStatus()> status;
    std::function<void(int view)> openView;  // a view number of the main window
    std::function<void()> togglePause;
    std::function<void()> exportAll;
    std::function<void()> quit;
};

// Makes the actions reachable from the desktop for the rest of the process.
// Does nothing where the tray is the only menu (Windows).
void offerDesktopMenu(DesktopMenu menu);
