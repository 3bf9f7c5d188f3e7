// The Wayland back-end and the program on GNOME Shell with our extension:
// the shell's window list gives the window in front and the places of the
// excluded windows, and only the shell itself is believed.
#include <gtest/gtest.h>
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "core/db.h"
#include "os/desktopmenu.h"
#include "os/linux/desktopmenu_linux.h"
#include "os/linux/gnomeshell_linux.h"
#include "os/procname.h"
#include "os/shellextension.h"
#include "support/screenpicture_wayland.h"
#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/storedshots.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"
#include "ui/window.h"
#include "views/holdbackhelp.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* secretTitle = "Geheim";
constexpr const char* openTitle = "Offen";

// GNOME Shell with a red window titled "Geheim" and, opened after it and so
// in front, a green one titled "Offen"; small enough that the shell places
// them side by side.
class ShellDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = WaylandStack::start(WaylandStack::Desktop::GnomeShell);
        ASSERT_TRUE(started) << started.error().msg;
        stack_ = std::move(*started);
        for (auto [title, colour] : {std::pair{secretTitle, "ff0000"}, std::pair{openTitle, "00c000"}}) {
            ASSERT_TRUE(stack_->spawn({"foot", "--title", title, "--window-size-pixels=400x300", "-o",
                                       std::string("colors.background=") + colour, "sleep", "600"}));
            ASSERT_TRUE(testutil::waitFor([&] { return listed(title).has_value(); }, 20s)) << title;
        }
        ASSERT_TRUE(stack_->leaveOverview());
        ASSERT_TRUE(testutil::waitFor([&] { return listed(openTitle) && listed(openTitle)->focused; }, 10s));
    }

    // The window of that title as the shell lists it to the recorder.
    std::optional<ShellWindow> listed(const std::string& title) const {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", stack_->busAddress().c_str());
        auto shell = GnomeShellWindows::connect();
        auto windows = shell ? shell->list() : fail("kein bus");
        if (!windows) return std::nullopt;
        auto found = std::ranges::find(*windows, title, &ShellWindow::title);
        if (found == windows->end()) return std::nullopt;
        return *found;
    }

    // The real program on this desktop with `cfg`, writing into output(),
    // its screen share accepted as the user does.
    std::unique_ptr<testutil::ChildProcess> startProgram(Config cfg) {
        // A panel for the tray icon, so that no main window opens over the
        // portal's dialog, whose buttons the test clicks by their place.
        auto panel = SniPeer::start(stack_->busAddress());
        EXPECT_TRUE(panel) << panel.error().msg;
        if (panel) panel_ = std::move(*panel);
        cfg.OutputDir = output().string();
        EXPECT_TRUE(SaveConfig(work_.file("config.yaml"), cfg));
        auto program = std::make_unique<testutil::ChildProcess>(
            MERVANE_EXE, testutil::ProcessOptions{{"-config", work_.file("config.yaml")}, work_.path(),
                                                  stack_->clientEnv(), stack_->clientUnsetEnv()});
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(stack_->acceptScreenShare());
        return program;
    }
    fs::path output() const { return work_.path() / "shots"; }

    std::unique_ptr<WaylandStack> stack_;
    std::unique_ptr<SniPeer> panel_;
    testutil::TempDir work_;
};

TEST_F(ShellDesktop, TheShellListsEveryWindowWithItsPlaceProcessAndFocus) {
    auto secret = listed(secretTitle), open = listed(openTitle);
    ASSERT_TRUE(secret && open);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", stack_->busAddress().c_str());
    auto shell = GnomeShellWindows::connect();
    ASSERT_TRUE(shell);
    for (const ShellWindow& w : {*secret, *open}) {
        EXPECT_EQ(w.wmClass, "foot");
        EXPECT_GT(w.pid, 0u);
        EXPECT_EQ(shell->programOf(w), "foot");
        // The frame is the window with its decoration.
        EXPECT_GE(w.frame.width, 400);
        EXPECT_GE(w.frame.height, 300);
        EXPECT_FALSE(w.minimized);
        EXPECT_FALSE(w.onOtherWorkspace);
    }
    EXPECT_FALSE(secret->focused);
    EXPECT_TRUE(open->focused);
    auto windows = shell->list();
    ASSERT_TRUE(windows);
    const WindowInfo front = focusedShellWindow(*shell, *windows);
    EXPECT_EQ(front.title, openTitle);
    EXPECT_EQ(front.processName, "foot");

    // The shell turns its extensions off around the lock screen and on again.
    ASSERT_TRUE(stack_->run({"gnome-extensions", "disable", "mervane@mervane.org"}));
    EXPECT_TRUE(testutil::waitFor([&] { return !shell->list(); }, 10s));
    ASSERT_TRUE(stack_->run({"gnome-extensions", "enable", "mervane@mervane.org"}));
    EXPECT_TRUE(testutil::waitFor([&] { return listed(openTitle).has_value(); }, 10s));
}

// Any program of the session may take a free bus name; the list is taken
// only from the connection that is also the shell.
TEST(GnomeShellWindows, AnOwnerOfTheNameThatIsNotTheShellIsNotBelieved) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    auto own = [&](const char* name) {
        ConnectionPtr conn = connectToBus(bus->address());
        VariantPtr reply(g_dbus_connection_call_sync(conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "RequestName",
                                                     g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        EXPECT_TRUE(reply) << name;
        return conn;
    };
    auto shell = GnomeShellWindows::connect();
    ASSERT_TRUE(shell);
    auto none = shell->list();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().msg, "gnome-shell-erweiterung nicht aktiv");
    ConnectionPtr rogue = own(shellWindowsBusName);
    ConnectionPtr shellItself = own("org.gnome.Shell");
    auto refused = shell->list();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().msg, "org.mervane.Shell gehoert nicht gnome-shell");
}

// The recorder's own window (this process, with its program's class) is
// marked for black and is never the window in front; a window of another
// class of this process, or of this class in another process, is neither.
TEST(GnomeShellWindows, TheRecordersOwnWindowIsMarkedAndNeverInFront) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    auto shell = GnomeShellWindows::connect();
    ASSERT_TRUE(shell);
    const auto self = static_cast<std::uint32_t>(getpid());
    const std::string program = programFileName(self);
    std::vector<ShellWindow> windows{{"Mervane", program, "", self, {0, 0, 800, 600}, false, false, true},
                                     {"Notizen", "foot", "", self, {800, 0, 400, 300}},
                                     {"Fremd", program, "", self + 1, {0, 600, 400, 100}}};
    const std::vector<DesktopWindow> shown = shownShellWindows(*shell, windows);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].ownWindow);
    EXPECT_FALSE(shown[1].ownWindow);
    EXPECT_FALSE(shown[2].ownWindow);
    EXPECT_EQ(focusedShellWindow(*shell, windows).title, "");
    windows[0].focused = false;
    windows[1].focused = true;
    EXPECT_EQ(focusedShellWindow(*shell, windows).title, "Notizen");
}

// The shell lists the toolkit's window with this process and the program's
// file name as its class: the recorder knows it as its own, and never as the
// window in front.
TEST_F(ShellDesktop, TheToolkitsWindowIsListedAsTheRecordersOwn) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : stack_->clientEnv()) env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    ScopedEnv noX11("DISPLAY", nullptr);
    // Mesa's GL libraries lose memory when they are unloaded with the
    // window; kept loaded, they stay in the leak checker's view.
    ASSERT_TRUE(ui::initVideo());
    ASSERT_EQ(SDL_GL_LoadLibrary(nullptr), 0) << SDL_GetError();
    auto window = ui::Window::open("Mervane", 400, 300);
    ASSERT_TRUE(window) << window.error().msg;
    std::optional<ShellWindow> own;
    std::jthread watch([&] {
        testutil::waitFor([&] { return (own = listed("Mervane")) && own->focused; }, 20s);
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = (*window)->id();
        SDL_PushEvent(&close);
    });
    (*window)->run([](ui::Context&) {}, {});
    watch.join();
    ASSERT_TRUE(own);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", stack_->busAddress().c_str());
    auto shell = GnomeShellWindows::connect();
    ASSERT_TRUE(shell);
    const std::vector<DesktopWindow> shown = shownShellWindows(*shell, {*own, *listed(openTitle)});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].ownWindow) << own->pid << " " << own->wmClass;
    EXPECT_FALSE(shown[1].ownWindow);
    EXPECT_EQ(focusedShellWindow(*shell, {*own}).title, "");
}

bool near(const Rgb& pixel, Rgb want, int tolerance = 40) {
    return std::abs(pixel.r - want.r) <= tolerance && std::abs(pixel.g - want.g) <= tolerance &&
           std::abs(pixel.b - want.b) <= tolerance;
}

// The real program: the excluded window's rectangle is black in the stored
// frame, the other window shows, and the window in front gives the row its
// title and program.
TEST_F(ShellDesktop, ProgramBlacksOutExactlyTheExcludedWindowAndNamesTheOneInFront) {
    const ShellWindow secret = *listed(secretTitle), open = *listed(openTitle);
    Config cfg = everyFrameConfig();
    cfg.ExcludeTitles = {secretTitle};
    auto program = startProgram(cfg);
    // The first frames may still show the dialog; two more ticks pass.
    ASSERT_TRUE(testutil::waitFor([&] { return storedScreenshots(output() / "recorder.db").value_or(0) >= 3; }, 30s))
        << testutil::readFile(output() / "mervane.log");
    program->sendSignal(SIGTERM);
    auto ended = program->wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;

    ASSERT_TRUE(openDB(output().string()));
    auto rows = dbList();
    ASSERT_TRUE(rows && !rows->empty());
    const DBScreenshot newest = rows->front().CapturedAt > rows->back().CapturedAt ? rows->front() : rows->back();
    auto image = decodeJpeg(*dbLoadJPEG(newest.ID));
    closeDB();
    EXPECT_EQ(newest.WindowTitle, openTitle);
    EXPECT_EQ(newest.ProcessName, "foot");
    ASSERT_TRUE(image);
    const Picture picture = pictureOf(image->view());
    auto inside = [](const ScreenRect& r, int x, int y) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    int secretSeen = 0, openSeen = 0;
    for (int y = 0; y < picture.height; y += 8)
        for (int x = 0; x < picture.width; x += 8) {
            const Rgb& pixel = picture.at(x, y);
            if (inside(secret.frame, x, y)) {
                EXPECT_TRUE(near(pixel, {0, 0, 0}, 24)) << x << "," << y;
                ++secretSeen;
            } else if (inside(open.frame, x, y) && !near(pixel, {0, 0xc0, 0})) {
                continue;  // the green window's title bar
            } else if (inside(open.frame, x, y)) {
                ++openSeen;
            }
        }
    EXPECT_GT(secretSeen, 1000);
    // Most of the green window is its green terminal.
    EXPECT_GT(openSeen, open.frame.width * open.frame.height / 64 * 3 / 4);
}

// The top bar's item of our extension: the tray icon's disc, found by its
// colour between the columns `fromX` and `toX`; nothing when the bar shows
// none there.
std::optional<std::pair<double, double>> discIn(const Picture& screen, Rgb colour, int fromX = 0,
                                                int toX = std::numeric_limits<int>::max(), int scale = 1) {
    const int topBarHeight = 32 * scale;
    int sumX = 0, count = 0;
    for (int y = 0; y < std::min(topBarHeight, screen.height); ++y)
        for (int x = std::max(fromX, 0); x < std::min(toX, screen.width); ++x)
            if (near(screen.at(x, y), colour, 30)) sumX += x, ++count;
    if (count < 20) return std::nullopt;
    return std::pair{double(sumX) / count, topBarHeight / 2.0};
}

constexpr Rgb activeDisc{220, 50, 50}, pausedDisc{230, 180, 0};
// The rows of the open menu on a 1280x720 layout, in its pixels at scale 1.
constexpr double statsRow = 220, pauseRow = 269, exportRow = 318, quitRow = 367;

// The real program under GNOME Shell: the extension's top-bar item shows
// the tray's status, pauses the recording and quits the program.
TEST_F(ShellDesktop, TheTopBarMenuShowsTheStatusPausesAndQuits) {
    auto program = startProgram(everyFrameConfig());
    const fs::path log = output() / "mervane.log";
    ASSERT_TRUE(testutil::waitFor(
        [&] {
            auto status = recorderMenuStatus(stack_->busAddress());
            return status && status->text.ends_with(" Screenshots aufgenommen") && !status->text.starts_with("0 ");
        },
        30s))
        << testutil::readFile(log);
    const fs::path screen = work_.path() / "screen.png";
    ASSERT_TRUE(stack_->shellScreenshot(screen));
    const auto disc = discIn(loadPng(screen.string()), activeDisc);
    ASSERT_TRUE(disc) << "no red disc in the top bar";

    ASSERT_TRUE(stack_->click(disc->first, disc->second));
    ASSERT_TRUE(stack_->click(disc->first, pauseRow));
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            auto status = recorderMenuStatus(stack_->busAddress());
            return status && status->paused && status->text == "Pausiert";
        },
        10s));
    EXPECT_TRUE(testutil::waitFor([&] { return testutil::readFile(log).find("Aufnahme pausiert") != std::string::npos; },
                                  10s));
    // The disc turns amber within the extension's refresh; the screen-share
    // indicator beside it is a darker yellow.
    const int discX = static_cast<int>(disc->first);
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            return stack_->shellScreenshot(screen) &&
                   discIn(loadPng(screen.string()), pausedDisc, discX - 10, discX + 10);
        },
        10s));

    ASSERT_TRUE(stack_->click(disc->first, disc->second));
    ASSERT_TRUE(stack_->click(disc->first, quitRow));
    auto ended = program->wait(30s);
    ASSERT_TRUE(ended) << testutil::readFile(log);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

// A recorder's bus object as the program serves it, with handlers that
// note what the menu asked for; on a thread and main loop of its own.
class ServedRecorderMenu {
public:
    ServedRecorderMenu(const std::string& address, DesktopMenu menu) {
        offerDesktopMenu(std::move(menu));
        thread_ = std::jthread([this, address](std::stop_token stop) { serve(address, stop); });
    }
    ~ServedRecorderMenu() {
        thread_ = {};
        offerDesktopMenu({});
    }

private:
    void serve(const std::string& address, std::stop_token stop) {
        ContextPtr context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        ConnectionPtr bus = connectToBus(address);
        const guint object = registerDesktopMenu(bus.get(), "/org/mervane/Recorder");
        VariantPtr owned(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "RequestName",
                                                     g_variant_new("(su)", "org.mervane.Recorder", 0u),
                                                     G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                     nullptr));
        EXPECT_TRUE(owned);
        std::stop_callback wake(stop, [&] { g_main_context_wakeup(context.get()); });
        while (!stop.stop_requested()) g_main_context_iteration(context.get(), TRUE);
        g_dbus_connection_unregister_object(bus.get(), object);
        g_main_context_pop_thread_default(context.get());
    }
    std::jthread thread_;
};

// Every entry of the top-bar menu reaches the recorder's method, at the
// shell's scale 1 and 2.
class TopBarAtScale : public ::testing::TestWithParam<int> {};

TEST_P(TopBarAtScale, EachEntryReachesItsMethod) {
    const int scale = GetParam();
    auto started = WaylandStack::start(WaylandStack::Desktop::GnomeShell, scale);
    ASSERT_TRUE(started) << started.error().msg;
    WaylandStack& stack = **started;
    ASSERT_TRUE(stack.leaveOverview());
    std::mutex mu;
    std::vector<std::string> calls;
    auto note = [&](std::string call) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(call));
    };
    auto called = [&](const std::string& call) {
        return testutil::waitFor(
            [&] {
                std::lock_guard lock(mu);
                return std::ranges::find(calls, call) != calls.end();
            },
            10s);
    };
    ServedRecorderMenu served(stack.busAddress(),
                              {.status = [] { return DesktopMenuStatus{"12 Screenshots aufgenommen", false}; },
                               .openView = [&](int view) { note("view " + std::to_string(view)); },
                               .togglePause = [&] { note("pause"); },
                               .exportAll = [&] { note("export"); },
                               .quit = [&] { note("quit"); }});
    testutil::TempDir work;
    const fs::path screen = work.path() / "screen.png";
    std::optional<std::pair<double, double>> disc;
    ASSERT_TRUE(testutil::waitFor(
        [&] {
            disc = stack.shellScreenshot(screen) ? discIn(loadPng(screen.string()), activeDisc, 0,
                                                          std::numeric_limits<int>::max(), scale)
                                                 : std::nullopt;
            return disc.has_value();
        },
        10s));
    for (auto [row, call] : {std::pair{statsRow, "view 1"}, std::pair{pauseRow, "pause"}, std::pair{exportRow, "export"},
                             std::pair{quitRow, "quit"}}) {
        ASSERT_TRUE(stack.click(disc->first, disc->second));
        ASSERT_TRUE(stack.click(disc->first, row * scale));
        EXPECT_TRUE(called(call)) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, TopBarAtScale, ::testing::Values(1, 2));

}  // namespace

namespace {

// The middle of the pixels of one colour; nothing when fewer than a small
// button's worth show it.
std::optional<std::pair<double, double>> centreOfColour(const Picture& screen, Rgb colour) {
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (near(screen.at(x, y), colour, 4)) sumX += x, sumY += y, ++count;
    if (count < 400) return std::nullopt;
    return std::pair{sumX / count, sumY / count};
}

Rgb rgbOf(ui::Color c) { return {c.r, c.g, c.b}; }

struct HelpButton {
    const char* name;
    ui::Color colour;
    int scale;
};

class WithoutExtension : public ::testing::TestWithParam<HelpButton> {};

// Our extension installed but not on, as the package leaves it: GNOME names
// its windows to no program, so with the exclusions on nothing is stored.
// The window opens by itself with the reason and what to do; a click on
// either button, where the shell shows it, lets the next tick store.
TEST_P(WithoutExtension, NothingIsStoredTheWindowSaysWhyAndItsButtonLetsTheNextTickStore) {
    const HelpButton& button = GetParam();
    auto started =
        WaylandStack::start(WaylandStack::Desktop::GnomeShell, {.shellScale = button.scale, .extensionOn = false});
    ASSERT_TRUE(started) << started.error().msg;
    WaylandStack& stack = **started;
    ASSERT_TRUE(stack.leaveOverview());
    auto extension = [&] {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", stack.busAddress().c_str());
        return shellExtensionState();
    };
    // The shell lists its extensions once it has loaded them.
    ASSERT_TRUE(testutil::waitFor([&] { return extension() == ShellExtensionState::Off; }, 20s));
    auto panel = SniPeer::start(stack.busAddress());
    ASSERT_TRUE(panel) << panel.error().msg;

    testutil::TempDir work;
    Config cfg = everyFrameConfig();  // private windows excluded, as by default
    cfg.ExcludeTitles = {secretTitle};
    cfg.OutputDir = (work.path() / "shots").string();
    ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
    const fs::path log = fs::path(cfg.OutputDir) / "mervane.log", db = fs::path(cfg.OutputDir) / "recorder.db";
    auto logHas = [&](const std::string& text) { return testutil::readFile(log).find(text) != std::string::npos; };
    testutil::ChildProcess program(MERVANE_EXE, {{"-config", work.file("config.yaml")}, work.path(),
                                                 stack.clientEnv(), stack.clientUnsetEnv()});
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(stack.acceptScreenShare());
    ASSERT_TRUE(testutil::waitFor(
        [&] { return logHas("Ausschluesse nicht pruefbar \u2013 Hauptfenster geoeffnet"); }, 20s))
        << testutil::readFile(log);
    auto status = recorderMenuStatus(stack.busAddress());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, "Ausschluesse nicht pruefbar");

    const fs::path screen = fs::path(testing::TempDir()) / ("without_extension_" + std::string(button.name) + ".png");
    std::optional<std::pair<double, double>> at;
    ASSERT_TRUE(testutil::waitFor(
        [&] {
            at = stack.shellScreenshot(screen) ? centreOfColour(loadPng(screen.string()), rgbOf(button.colour))
                                               : std::nullopt;
            return at.has_value();
        },
        20s))
        << "no button in " << screen;
    EXPECT_EQ(storedScreenshots(db).value_or(0), 0);
    ASSERT_TRUE(stack.click(at->first, at->second));
    EXPECT_TRUE(testutil::waitFor([&] { return storedScreenshots(db).value_or(0) > 0; }, 20s))
        << testutil::readFile(log);

    auto saved = LoadConfig(work.file("config.yaml"));
    ASSERT_TRUE(saved);
    if (std::string_view(button.name) == "without_exclusions") {
        EXPECT_TRUE(saved->ExcludeTitles.empty());
        EXPECT_FALSE(saved->ExcludePrivateWindows);
        EXPECT_TRUE(logHas("Ausschluesse ausgeschaltet (Programme: ; Titel: Geheim; private Fenster: ja)"));
    } else {
        EXPECT_EQ(extension(), ShellExtensionState::On);
        EXPECT_EQ(*saved, cfg);
    }
    program.sendSignal(SIGTERM);
    auto ended = program.wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

INSTANTIATE_TEST_SUITE_P(Buttons, WithoutExtension,
                         ::testing::Values(HelpButton{"enable_extension", helpActionColor, 1},
                                           HelpButton{"without_exclusions", withoutExclusionsColor, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
