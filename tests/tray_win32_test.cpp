// The Windows tray back-end: its hidden window, the popup menu as the user
// sees it (read back from the open menu), clicks, retitling, Explorer
// restarts, the end of the session and quit.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/win32/win32text.h"
#include "app/tray.h"
#include "core/icon.h"
#include "os/trayplatform.h"
#include "support/fakerecorder.h"
#include "support/process_win32.h"
#include "support/testutil.h"

namespace {

using namespace std::chrono_literals;
using testutil::waitFor;

constexpr UINT iconMessage = WM_APP + 1;  // what the tray asks the shell to send

struct MenuRowSeen {
    std::string title;  // empty for a separator
    bool separator = false;
    bool enabled = true;
    bool operator==(const MenuRowSeen&) const = default;
};

// Opens the menu of the tray whose hidden window is `window`, as a right
// click on the icon does; gives the open menu.
HMENU openMenuOf(HWND window) {
    PostMessageW(window, iconMessage, 1, WM_RBUTTONUP);
    HWND menuWindow = nullptr;
    waitFor([&] { return (menuWindow = testutil::findWindowOf(GetCurrentProcessId(), L"#32768")) != nullptr; },
            10s);
    return menuWindow ? reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0)) : nullptr;
}

// Runs a tray on a thread of its own and records its callbacks.
class TrayRun {
public:
    TrayRun() {
        thread_ = std::jthread([this] {
            tray_->run(TrayCallbacks{
                .onReady = [this](std::shared_ptr<TrayPlatform>) { ready_ = true; },
                .onExit = [this] { ++exits_; },
                .onClick = [this](TrayItem item) { clicked_ = item; },
                .onQuitRequest = [this] {
                    ++quitRequests_;
                    // As the program's dispatcher does, from another thread.
                    std::thread([this] { tray_->quit(); }).detach();
                },
                .onActivate = {},
                .onHostChanged = {},
            });
            returned_ = true;
        });
        EXPECT_TRUE(waitFor([&] { return ready_.load(); }, 10s));
        window_ = testutil::findWindowOf(GetCurrentProcessId(), L"MervaneTrayWindow");
        EXPECT_NE(window_, nullptr);
    }
    ~TrayRun() {
        tray_->quit();
        thread_.join();
    }

    TrayPlatform& tray() { return *tray_; }
    HWND window() const { return window_; }

    HMENU openMenu() { return openMenuOf(window_); }

    std::atomic<bool> ready_ = false, returned_ = false;
    std::atomic<int> exits_ = 0, quitRequests_ = 0, clicked_ = 0;

private:
    std::shared_ptr<TrayPlatform> tray_ = makeTrayPlatform();
    HWND window_ = nullptr;
    std::jthread thread_;
};

NOTIFYICONDATAW iconOf(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    return data;
}

// The shell accepts a change of nothing only for an icon it shows.
bool iconShown(HWND window) {
    NOTIFYICONDATAW data = iconOf(window);
    return Shell_NotifyIconW(NIM_MODIFY, &data);
}

std::vector<MenuRowSeen> menuRows(HMENU menu) {
    std::vector<MenuRowSeen> rows;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        wchar_t text[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        // Separators read as disabled; only entries have a state that matters.
        const bool separator = (state & MF_SEPARATOR) != 0;
        rows.push_back({toUtf8(text), separator, separator || (state & (MF_GRAYED | MF_DISABLED)) == 0});
    }
    return rows;
}

// The entries of the program's tray menu (status, views, pause, export,
// quit), as the tray logic adds them.
struct ProgramMenu {
    TrayItem status, settings, pause, quit;
    explicit ProgramMenu(TrayPlatform& t) {
        status = t.addItem("Startet...");
        t.disable(status);
        t.addSeparator();
        settings = t.addItem("Einstellungen...");
        t.addSeparator();
        pause = t.addItem("Pausieren");
        t.addSeparator();
        quit = t.addItem("Beenden");
    }
};

TEST(TrayWin32, MenuShowsEntriesStatesAndSeparatorsAndRetitlesAtOnce) {
    TrayRun run;
    run.tray().setIcon(iconActive);
    run.tray().setTooltip("Mervane");
    ProgramMenu entries(run.tray());

    HMENU menu = run.openMenu();
    ASSERT_NE(menu, nullptr);
    const std::vector<MenuRowSeen> expected = {
        {"Startet...", false, false}, {"", true, true}, {"Einstellungen...", false, true}, {"", true, true},
        {"Pausieren", false, true},   {"", true, true}, {"Beenden", false, true},
    };
    EXPECT_TRUE(waitFor([&] { return menuRows(menu) == expected; }, 5s));

    // Retitled while the menu is open: the open menu shows the new text.
    run.tray().setTitle(entries.status, "3 Screenshots aufgenommen");
    run.tray().setTitle(entries.pause, "Fortsetzen \u00e4");
    EXPECT_TRUE(waitFor(
        [&] {
            auto rows = menuRows(menu);
            return rows[0].title == "3 Screenshots aufgenommen" && !rows[0].enabled &&
                   rows[4].title == "Fortsetzen \u00e4";
        },
        5s));
    // Escape closes the menu without a click.
    testutil::pressKeys({VK_ESCAPE});
    EXPECT_TRUE(waitFor([] { return !testutil::findWindowOf(GetCurrentProcessId(), L"#32768"); }, 5s));
    EXPECT_EQ(run.clicked_, 0);
}

TEST(TrayWin32, ChoosingAnEntryReportsItsClick) {
    TrayRun run;
    run.tray().setIcon(iconActive);
    ProgramMenu entries(run.tray());
    HMENU menu = run.openMenu();
    ASSERT_NE(menu, nullptr);
    // Down moves the highlight over the entries (not onto separators).
    const auto pauseRow = static_cast<UINT>(entries.pause - 1);
    for (int i = 0; i < 10 && !(GetMenuState(menu, pauseRow, MF_BYPOSITION) & MF_HILITE); ++i) {
        testutil::pressKeys({VK_DOWN});
        std::this_thread::sleep_for(100ms);
    }
    testutil::pressKeys({VK_RETURN});
    EXPECT_TRUE(waitFor([&] { return run.clicked_ == entries.pause; }, 10s)) << run.clicked_;
}

TEST(TrayWin32, IconIsShownChangedAndBroughtBackAfterAnExplorerRestart) {
    TrayRun run;
    EXPECT_FALSE(iconShown(run.window()));  // nothing to show before an icon is set
    run.tray().setTooltip("Mervane");
    run.tray().setIcon(iconActive);
    EXPECT_TRUE(waitFor([&] { return iconShown(run.window()); }, 10s));
    run.tray().setIcon(iconPaused);
    run.tray().setTooltip("Mervane - Pausiert");
    // Broken ICO data leaves the icon as it was.
    run.tray().setIcon(std::vector<unsigned char>(10, 0));
    EXPECT_TRUE(iconShown(run.window()));

    // A restarted Explorer has lost the icon and announces a new taskbar to
    // every top-level window.
    NOTIFYICONDATAW data = iconOf(run.window());
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    SendMessageW(run.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(waitFor([&] { return iconShown(run.window()); }, 10s));
}

TEST(TrayWin32, EndOfSessionQuitsAndClosesBeforeReturning) {
    TrayRun run;
    EXPECT_EQ(SendMessageW(run.window(), WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(run.window(), WM_ENDSESSION, TRUE, 0);
    // By the time WM_ENDSESSION returned, the exit callback has run.
    EXPECT_EQ(run.quitRequests_, 1);
    EXPECT_EQ(run.exits_, 1);
    EXPECT_TRUE(waitFor([&] { return run.returned_.load(); }, 10s));
}

// The program's tray logic on this tray: a running export's progress and
// then the archive's path show in the menu's status entry.
TEST(TrayWin32, ExportProgressAndArchiveShowInTheStatusEntry) {
    Chan<Signal> pause, quit, hotkey;
    Chan<Config> config;
    std::mutex mu;
    std::optional<ExportObserver> started;
    TrayController controller(TrayQueues{pause, quit, config, hotkey},
                              TrayServices{.recorder = loopLikeRecorder,
                                           .startHotkey = [](Chan<Signal>&) {},
                                           .openWindow = [](viewID) {},
                                           .exportAll =
                                               [&](const std::string&, ExportObserver observer) {
                                                   std::lock_guard lock(mu);
                                                   started = std::move(observer);
                                               },
                                           .redrawWindow = [] {},
                                           .stats = [] { return Result<DBTotals>(DBTotals{42, 2048}); },
                                           .closeStore = [] {},
                                           .showWindow = [] {},
                                           .startTextRecognizer = {}});
    std::shared_ptr<TrayPlatform> tray = makeTrayPlatform();
    std::jthread runner([&] { tray->run(controller.callbacks()); });
    ASSERT_TRUE(waitFor([&] { return controller.statusText() == "0 Screenshots aufgenommen"; }, 10s));
    const HWND window = testutil::findWindowOf(GetCurrentProcessId(), L"MervaneTrayWindow");
    ASSERT_NE(window, nullptr);

    controller.startExport("C:\\Daten");
    const ExportObserver observer = [&] {
        std::lock_guard lock(mu);
        return *started;
    }();
    HMENU menu = openMenuOf(window);
    ASSERT_NE(menu, nullptr);
    auto statusRow = [&] { return menuRows(menu).at(0).title; };
    observer.progress(0, 50000);
    EXPECT_TRUE(waitFor([&] { return statusRow() == "0 Screenshots aufgenommen | ZIP-Export: 0 von 50000"; }, 5s))
        << statusRow();
    observer.finished(std::string("C:\\Daten\\export_2027-01-02_03-04-05.zip"));
    EXPECT_TRUE(waitFor(
        [&] {
            return statusRow() ==
                   "0 Screenshots aufgenommen | ZIP-Export fertig: C:\\Daten\\export_2027-01-02_03-04-05.zip";
        },
        5s))
        << statusRow();
    testutil::pressKeys({VK_ESCAPE});
    controller.requestQuit();
    EXPECT_TRUE(controller.waitForExit(10s));
}

TEST(TrayWin32, QuitRemovesTheIconCallsExitOnceAndEndsRun) {
    TrayRun run;
    run.tray().setIcon(iconActive);
    ASSERT_TRUE(waitFor([&] { return iconShown(run.window()); }, 10s));
    const HWND window = run.window();
    run.tray().quit();
    // At once, or on the tray's thread when its add was still returning.
    EXPECT_TRUE(waitFor([&] { return !iconShown(window); }, 10s));
    run.tray().quit();
    EXPECT_TRUE(waitFor([&] { return run.returned_.load(); }, 10s));
    EXPECT_EQ(run.exits_, 1);
    EXPECT_EQ(run.quitRequests_, 0);
    // After run returned, every operation is harmless.
    run.tray().setTooltip("x");
    run.tray().setTitle(1, "y");
}

}  // namespace
