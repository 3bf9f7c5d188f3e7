#include "views/mainwindow.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/tray.h"
#include "core/logview.h"
#include "ui/window.h"
#include "views/logpanel.h"

using namespace ui;

namespace {

constexpr Color sidebarColor = rgba(0x1c1c1eff);
constexpr Color dividerColor = rgba(0x2d2d2dff);
constexpr Color accentColor = rgba(0x64a0ffff);
constexpr Color activeEntryColor = rgba(0x2c2c38ff);
constexpr Color activeLabelColor = rgba(0xe6e6f0ff);
constexpr Color labelColor = rgba(0x8c8c9bff);
constexpr Color pausedColor = rgba(0xd2aa3cff);
constexpr Color recordingColor = rgba(0x50c864ff);
constexpr Color statusTextColor = rgba(0xb4b4beff);
constexpr Color resumeColor = rgba(0x327846ff);
constexpr Color pauseColor = rgba(0x963c3cff);
constexpr Color quitColor = rgba(0x3c3c46ff);

// ---- The one window ---------------------------------------------------------

// The window is claimed (Starting) as soon as the first request arrives, so
// a request that comes while the window is still being built reaches it as a
// view instead of starting a second window.
enum class WindowPhase { Closed, Starting, Open };

struct WindowHandle {
    WindowPhase phase = WindowPhase::Closed;
    std::uint32_t id = 0;
};

std::mutex windowMu;
WindowHandle mainWindow;            // guarded by windowMu
std::optional<viewID> pendingOpen;  // guarded by windowMu: the view to open on
bool uiThreadStarted = false;       // guarded by windowMu
// The window thread waits here between windows, up to the end of the
// process: never destroyed, since destroying a condition variable that a
// thread still waits on blocks the exit.
std::condition_variable& openRequested = *new std::condition_variable;

void setMainWindow(WindowHandle h) {
    std::lock_guard lock(windowMu);
    mainWindow = h;
}

// Without its display the program cannot go on as it was: it ends the way
// "Beenden" does.
void endWithoutDisplay() {
    logAdd("Verbindung zur Anzeige verloren, Programm wird beendet");
    requestQuit();
}

// A request still queued was meant for the window that closes and goes
// with it. Senders hold windowMu while they send, so none can slip in
// between the drain and the close: no request for the next window is
// swallowed, and none for this one reaches the next.
void closeMainWindow() {
    std::lock_guard lock(windowMu);
    while (viewCh.tryRecv()) {
    }
    mainWindow = {};
}

void runMainWindow(viewID view) {
    mainWindowState st;
    st.activeView = view;
    st.gallery = newGalleryState();
    st.gallery.loadCurrent();
    st.stats.load();
    st.settings = newSettingsState();
    st.vacuum.loadTotals();
    auto win = Window::open("Mervane", 1200, 760, endWithoutDisplay);
    if (win) {
        setMainWindow({WindowPhase::Open, (*win)->id()});
        const Theme theme;
        (*win)->run(
            [&](Context& ctx) {
                if (auto v = viewCh.tryRecv()) st.activeView = *v;
                drawMainWindow(theme, st, ctx);
            },
            [](const Error& e) { logAdd("Fenster zeichnen: %v", e); });
    } else {
        logAdd("Hauptfenster oeffnen: %v", win.error());
    }
    closeMainWindow();
}

// SDL stays on one thread for the life of the process: windows are opened
// and closed on it, one at a time.
[[noreturn]] void uiThread() {
    for (;;) {
        viewID view;
        {
            std::unique_lock lock(windowMu);
            openRequested.wait(lock, [] { return pendingOpen.has_value(); });
            view = *std::exchange(pendingOpen, std::nullopt);
        }
        runMainWindow(view);
    }
}

// ---- Frame ------------------------------------------------------------------

Dimensions drawNavEntry(const navItem& item, Context& ctx) {
    const Point size{ctx.constraints.max.x, ctx.dp(navEntryHeightDp)};
    Context fixed = ctx.with(exact(size));
    return item.btn->layout(fixed, [&](Context& c) {
        if (item.active) {
            fillRect(c, size, activeEntryColor);
            fillRect(c, {c.dp(3), size.y}, accentColor);
        }
        Inset{0, 0, 18, 8}.layout(c, [&](Context& in) {
            return Stack{.alignY = Align::Middle}.layout(in, {stacked([&](Context& l) {
                return label(l, {.sizeSp = 16, .color = item.active ? activeLabelColor : labelColor, .maxLines = 1},
                             item.label);
            })});
        });
        return Dimensions{size};
    });
}

// Without a tray the window is the only place to end the program.
Dimensions drawQuitButton(const Theme& th, mainWindowState& st, Context& ctx) {
    if (!trayHostMissing()) return {};
    return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, {
        rigid([](Context& s) { return spacer(s, 0, 8); }),
        rigid([&](Context& b) {
            Context wide = b.with({{b.constraints.max.x, 0}, b.constraints.max});
            return button(wide, th, st.quitBtn, "Beenden", quitColor);
        }),
    });
}

Dimensions drawContent(const Theme& th, mainWindowState& st, Context& ctx) {
    switch (st.activeView) {
    case viewGallery: return drawGallery(th, st.gallery, ctx);
    case viewStats: return drawStats(th, st.stats, ctx);
    case viewSettings: return drawSettingsForm(th, st.settings, [&] { st.activeView = viewGallery; }, ctx);
    case viewLogs: return drawLogPanel(th, st, ctx);
    case viewCleanup: return drawVacuumPanel(th, st.vacuum, ctx);
    default: return {ctx.constraints.max};
    }
}

}  // namespace

namespace {

// Opens the window on `openOn`, or raises the open one and, when `switchTo`
// is given, switches it to that view.
void openOrRaise(viewID openOn, std::optional<viewID> switchTo) {
    WindowHandle current;
    {
        std::lock_guard lock(windowMu);
        current = mainWindow;
        if (current.phase == WindowPhase::Closed) {
            mainWindow.phase = WindowPhase::Starting;
            pendingOpen = openOn;
            if (!std::exchange(uiThreadStarted, true)) std::thread(uiThread).detach();
        } else if (switchTo) {
            // Dropped when an earlier request still waits for the window's
            // next frame. The send never blocks, so holding the lock is safe.
            viewCh.trySend(*switchTo);
        }
    }
    if (current.phase == WindowPhase::Closed) {
        openRequested.notify_one();
        return;
    }
    if (current.phase == WindowPhase::Open) Window::postRaise(current.id);
}

}  // namespace

void openMainWindow(viewID view) { openOrRaise(view, view); }

void showMainWindow() { openOrRaise(viewGallery, std::nullopt); }

void requestMainWindowRedraw() {
    std::lock_guard lock(windowMu);
    if (mainWindow.phase == WindowPhase::Open) Window::postRedraw(mainWindow.id);
}

Dimensions drawMainWindow(const Theme& th, mainWindowState& st, Context& ctx) {
    if (st.navGallery.clicked(ctx)) st.activeView = viewGallery;
    if (st.navStats.clicked(ctx)) st.activeView = viewStats;
    if (st.navSettings.clicked(ctx)) {
        st.activeView = viewSettings;
        st.settings = newSettingsState();  // unsaved edits are dropped
    }
    if (st.navLogs.clicked(ctx)) st.activeView = viewLogs;
    if (st.navVacuum.clicked(ctx)) {
        st.activeView = viewCleanup;
        st.vacuum.loadTotals();
    }
    if (st.pauseBtn.clicked(ctx)) togglePause();
    if (st.quitBtn.clicked(ctx)) requestQuit();

    return Flex{.axis = Axis::Horizontal, .align = Align::Start}.layout(ctx, {
        rigid([&](Context& c) {
            const int w = c.dp(sidebarWidthDp), h = c.constraints.max.y;
            Context side = c.with({{w, h}, {w, h}});
            return drawSidebar(th, st, side);
        }),
        rigid([](Context& c) {
            const Point size{c.dp(1), c.constraints.max.y};
            fillRect(c, size, dividerColor);
            return Dimensions{size};
        }),
        flexed(1, [&](Context& c) { return drawContent(th, st, c); }),
    });
}

Dimensions drawSidebar(const Theme& th, mainWindowState& st, Context& ctx) {
    fillRect(ctx, ctx.constraints.max, sidebarColor);
    const navItem items[] = {
        {"Galerie", viewGallery, &st.navGallery, st.activeView == viewGallery},
        {"Statistiken", viewStats, &st.navStats, st.activeView == viewStats},
        {"Einstellungen", viewSettings, &st.navSettings, st.activeView == viewSettings},
        {"Aufraeumen", viewCleanup, &st.navVacuum, st.activeView == viewCleanup},
        {"Logs", viewLogs, &st.navLogs, st.activeView == viewLogs},
    };
    auto entry = [&](const navItem& item) { return rigid([&](Context& c) { return drawNavEntry(item, c); }); };
    return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, {
        rigid([&](Context& c) {
            return Inset{14, 14, 14, 8}.layout(c, [&](Context& l) {
                return label(l, {.sizeSp = th.smallTextSize, .color = accentColor, .maxLines = 1}, "Orvexa");
            });
        }),
        entry(items[0]),
        entry(items[1]),
        entry(items[2]),
        entry(items[3]),
        entry(items[4]),
        flexed(1, [](Context& c) { return Dimensions{c.constraints.min}; }),
        rigid([&](Context& c) { return drawRecordControl(th, st, c); }),
    });
}

Dimensions drawRecordControl(const Theme& th, mainWindowState& st, Context& ctx) {
    const bool paused = isPaused();
    // Recording, but nothing is stored: said in place of "Aufnahme aktiv".
    const Holdback holdback = paused ? Holdback::None : storingHeldBack();
    const std::string_view heldBack = holdbackText(holdback);
    const bool storing = !paused && heldBack.empty();
    return Inset{8, 12, 14, 14}.layout(ctx, [&](Context& c) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(c, {
            rigid([&](Context& row) {
                return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(row, {
                    rigid([&](Context& d) {
                        const int side = d.dp(9);
                        fillEllipse(d, rectOf({side, side}), storing ? recordingColor : pausedColor);
                        return Dimensions{{side, side}};
                    }),
                    rigid([](Context& s) { return spacer(s, 8, 0); }),
                    rigid([&](Context& l) {
                        // A hold-back reason may take a second line.
                        return label(l, {.sizeSp = th.smallTextSize, .color = statusTextColor},
                                     paused ? "Pausiert" : storing ? std::string_view("Aufnahme aktiv") : heldBack);
                    }),
                });
            }),
            rigid([&](Context& help) {
                const Dimensions drawn = drawHoldbackHelp(th, st.holdbackHelp, holdback, help);
                // The content, drawn after the sidebar, shows the new values this frame.
                if (std::exchange(st.holdbackHelp.configChanged, false)) st.settings = newSettingsState();
                return drawn;
            }),
            rigid([](Context& s) { return spacer(s, 0, 8); }),
            rigid([&](Context& b) {
                Context wide = b.with({{b.constraints.max.x, 0}, b.constraints.max});
                return button(wide, th, st.pauseBtn, paused ? "Fortsetzen" : "Pausieren",
                              paused ? resumeColor : pauseColor);
            }),
            rigid([&](Context& b) { return drawQuitButton(th, st, b); }),
        });
    });
}
