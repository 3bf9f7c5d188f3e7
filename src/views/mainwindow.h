#pragma once
// The main window: opened from the tray on a view, at most one at a time,
// on a thread of its own. The shell draws the sidebar (brand heading,
// navigation, record control), a divider and the active view.
#include <string>

#include "app/app.h"
#include "ui/widgets.h"
#include "views/gallery.h"
#include "views/holdbackhelp.h"
#include "views/settings.h"
#include "views/stats.h"
#include "views/vacuum.h"

// The state of the open window; lives on the window thread and goes with
// the window.
struct mainWindowState {
    viewID activeView = viewGallery;
    ui::Clickable navGallery, navStats, navSettings, navLogs, navVacuum;
    ui::Clickable pauseBtn;
    ui::Clickable quitBtn;  // shown only while no panel shows the tray icon
    holdbackHelpState holdbackHelp;
    galleryState gallery;
    statsState stats;
    settingsState settings;  // rebuilt by every click on its sidebar entry
    ui::List logList;
    ui::Clickable logClearBtn;
    vacuumState vacuum;
};

// One sidebar entry, built afresh every frame.
struct navItem {
    std::string label;
    viewID view;
    ui::Clickable* btn;
    bool active;
};

// Opens the window on `view`, or switches the open one to it and raises it.
// Returns at once.
void openMainWindow(viewID view);
// Opens the window on the gallery, or raises the open one on the view it shows.
void showMainWindow();
// Asks an open window to draw again (any thread); nothing when none is open.
void requestMainWindowRedraw();

ui::Dimensions drawMainWindow(const ui::Theme& th, mainWindowState& st, ui::Context& ctx);
ui::Dimensions drawSidebar(const ui::Theme& th, mainWindowState& st, ui::Context& ctx);
ui::Dimensions drawRecordControl(const ui::Theme& th, mainWindowState& st, ui::Context& ctx);

// The shell's sizes, in dp.
inline constexpr float sidebarWidthDp = 160;
inline constexpr float navEntryHeightDp = 44;
