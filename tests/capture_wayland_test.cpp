// The Wayland back-end on a headless sway desktop: screen-cast consent
// through the desktop portal, frames through PipeWire, compared with what
// grim reads from the compositor.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/capture.h"
#include "core/config.h"
#include "core/db.h"
#include "core/imaging.h"
#include "core/logview.h"
#include "os/linux/screenbackend_linux.h"
#include "support/screenpicture_wayland.h"
#include "support/sessionbus_linux.h"
#include "support/storedshots.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"
#include "support/xclient_x11.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int screenWidth = 1920, screenHeight = 1080;

// Mean absolute difference per channel; images of another size differ by 255.
double meanDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(a.pixels[i].r - b.pixels[i].r) + std::abs(a.pixels[i].g - b.pixels[i].g) +
               std::abs(a.pixels[i].b - b.pixels[i].b);
    return sum / (3.0 * a.pixels.size());
}

// A terminal with a known background colour fills the screen; the desktop
// behind it is black.
constexpr Rgb terminalBackground{0x2a, 0x6f, 0xdb};

class CaptureWayland : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = WaylandStack::start();
        ASSERT_TRUE(started) << started.error().msg;
        stack = std::move(*started).release();
        ASSERT_TRUE(stack->spawn({"foot", "-o", "colors.background=2a6fdb", "sleep", "600"}));
        bool shown = testutil::waitFor(
            [] {
                Picture screen = grimShot();
                if (screen.pixels.empty()) return false;
                const Rgb& c = screen.at(screenWidth / 2, screenHeight / 2);
                return c == terminalBackground;
            },
            20s);
        ASSERT_TRUE(shown) << "foot erscheint nicht";
    }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }

    // wlroots sends a screen-cast frame only for a screen that changed since
    // the portal's last copy: a key typed into the terminal (echoed there)
    // changes it.
    static void changeScreen() { ASSERT_TRUE(stack->run({"wtype", "x"})); }

    static Picture grimShot() { return ::grimShot(*stack); }

    // The program storing changes every 2 s, once it has stored its first
    // frame; nothing when it stores none.
    static std::unique_ptr<testutil::ChildProcess> startStoringChanges(const testutil::TempDir& work, Config& cfg) {
        cfg = everyFrameConfig();
        cfg.IntervalSeconds = 2;
        cfg.ChangeThreshold = 4.0;
        auto program = startProgram(work, cfg);
        const fs::path db = fs::path(cfg.OutputDir) / "recorder.db";
        if (testutil::waitFor([&] { return storedScreenshots(db).value_or(0) > 0; }, 30s)) return program;
        ADD_FAILURE() << program->stderrSoFar();
        return nullptr;
    }

    // The program on this desktop with `cfg`, storing into `work`.
    static std::unique_ptr<testutil::ChildProcess> startProgram(const testutil::TempDir& work, Config& cfg) {
        cfg.OutputDir = (work.path() / "shots").string();
        EXPECT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
        return std::make_unique<testutil::ChildProcess>(
            MERVANE_EXE, testutil::ProcessOptions{{"-config", work.file("config.yaml")}, work.path(),
                                                  stack->clientEnv(), stack->clientUnsetEnv()});
    }

    static WaylandStack* stack;
};

WaylandStack* CaptureWayland::stack = nullptr;

// The portal's session bus and the compositor for a back-end made in this process.
class PortalClient {
public:
    explicit PortalClient(const WaylandStack& stack)
        : bus_("DBUS_SESSION_BUS_ADDRESS", stack.busAddress().c_str()),
          runtime_("XDG_RUNTIME_DIR", stack.runtimeDir().c_str()),
          display_("WAYLAND_DISPLAY", stack.waylandDisplay().c_str()) {}

private:
    ScopedEnv bus_, runtime_, display_;
};

}  // namespace

TEST_F(CaptureWayland, FramesMatchTheCompositorAndConsentIsKept) {
    PortalClient client(*stack);
    ASSERT_TRUE(waylandPortalReachable());
    testutil::TempDir state;
    const fs::path token = state.path() / "screencast_token";
    std::string firstToken;
    {
        auto backend = makeWaylandBackend(state.path().string());
        ASSERT_EQ(backend->displayCount(), 1);
        changeScreen();
        auto bounds = backend->displayBounds(0);
        ASSERT_TRUE(bounds) << bounds.error().msg;
        EXPECT_EQ(std::tie(bounds->x, bounds->y, bounds->width, bounds->height),
                  std::make_tuple(0, 0, screenWidth, screenHeight));
        auto frame = backend->capture(0, *bounds);
        ASSERT_TRUE(frame) << frame.error().msg;
        // The echo may reach the screen in more than one commit; within a
        // few frames the newest one is what grim sees, pixel for pixel.
        double difference = 255;
        testutil::waitFor(
            [&] {
                frame = backend->capture(0, *bounds);
                difference = frame ? meanDifference(pictureOf(*frame), grimShot()) : 255;
                return difference == 0;
            },
            10s);
        EXPECT_EQ(difference, 0.0);
        const std::uint8_t* buffer = frame->pixels;
        EXPECT_EQ(backend->capture(0, *bounds)->pixels, buffer);  // the slot's buffer is reused
        EXPECT_FALSE(backend->capture(0, {0, 0, 100, 100}));      // not a whole shared monitor
        ASSERT_TRUE(fs::exists(token));
        EXPECT_EQ(testutil::fileMode(token), 0600u);
        firstToken = testutil::readFile(token);
    }
    // The saved consent is offered again; a token the portal does not know
    // is dropped and the user asked afresh.
    for (const std::string& saved : {firstToken, std::string("kein-gueltiges-token")}) {
        testutil::writeFile(token, saved);
        auto backend = makeWaylandBackend(state.path().string());
        EXPECT_EQ(backend->displayCount(), 1) << saved;
        changeScreen();
        EXPECT_TRUE(backend->capture(0, {0, 0, screenWidth, screenHeight})) << saved;
        std::string now = testutil::readFile(token);
        EXPECT_FALSE(now.empty());
        EXPECT_NE(now, "kein-gueltiges-token");
    }
}

// sway 1.7 offers KDE's idle protocol; typed input resets it.
TEST_F(CaptureWayland, IdleTimeGrowsWithoutInputAndInputResetsIt) {
    PortalClient client(*stack);
    testutil::TempDir state;
    constexpr std::uint32_t threshold = 1000;
    auto backend = makeWaylandBackend(state.path().string(), std::chrono::milliseconds(threshold));
    logClear();
    for (int round = 0; round < 2; ++round) {
        std::uint32_t idle = 0;
        ASSERT_TRUE(testutil::waitFor([&] { return (idle = backend->idleMs()) >= threshold; }, 10s)) << idle;
        std::this_thread::sleep_for(300ms);
        EXPECT_GE(backend->idleMs(), idle + 300);
        changeScreen();
        EXPECT_TRUE(testutil::waitFor([&] { return backend->idleMs() == 0; }, 5s)) << "round " << round;
    }
    EXPECT_TRUE(logEntriesSnapshot().empty());
}

TEST_F(CaptureWayland, WithoutCompositorIdleTimeIsZeroAndSaidOnce) {
    PortalClient client(*stack);
    ScopedEnv noCompositor("WAYLAND_DISPLAY", "wayland-missing");
    testutil::TempDir state;
    auto backend = makeWaylandBackend(state.path().string());
    logClear();
    EXPECT_EQ(backend->idleMs(), 0u);
    EXPECT_EQ(backend->idleMs(), 0u);
    EXPECT_EQ(backend->activeWindow().title, "");
    auto entries = logEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg, "Leerlaufzeit unter Wayland nicht verfuegbar, Leerlauf-Pause aus");
}

// The window in front as sway lists it: its title, and its program through
// the application's desktop entry, else its application id.
TEST_F(CaptureWayland, ActiveWindowTitleAndProgram) {
    PortalClient client(*stack);
    ScopedEnv noX11("DISPLAY", nullptr);
    testutil::TempDir data;
    ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
    fs::create_directories(data.path() / "applications");
    testutil::writeFile(data.path() / "applications" / "mervane.probe.desktop",
                        "[Desktop Entry]\nName=Probe\nExec=env LANG=C \"/opt/probe tool/bin/probe\" %U\n");
    testutil::TempDir state;
    auto backend = makeWaylandBackend(state.path().string());
    struct Case {
        std::string title, appId, program;
    };
    const Case cases[] = {
        {"Gr\u00fc\u00dfe \u2013 \u898b\u672c \u2713", "foot", "foot"},  // /usr/share/applications/foot.desktop
        {"Ohne Eintrag", "mervane-unknown", "mervane-unknown"},
        {"Mit Eintrag", "mervane.probe", "probe"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(stack->spawn({"foot", "--app-id", c.appId, "--title", c.title, "sleep", "600"}));
        WindowInfo info;
        EXPECT_TRUE(testutil::waitFor([&] { return (info = backend->activeWindow()).title == c.title; }, 20s))
            << info.title;
        EXPECT_EQ(info.processName, c.program) << c.title;
    }
    // A window in front that retitles itself (a terminal told so by an
    // escape sequence, as a browser does per tab) is read anew.
    ASSERT_TRUE(stack->spawn(
        {"foot", "--title", "Vorher", "sh", "-c", "sleep 3; printf '\\033]2;Nachher\\007'; sleep 600"}));
    EXPECT_TRUE(testutil::waitFor([&] { return backend->activeWindow().title == "Vorher"; }, 20s));
    EXPECT_TRUE(testutil::waitFor([&] { return backend->activeWindow().title == "Nachher"; }, 20s));
}

// An XWayland window in front is read through X11 (its process included);
// once a native window takes the focus, the compositor's list counts again.
TEST_F(CaptureWayland, XWaylandWindowInFrontIsReadThroughX11) {
    PortalClient client(*stack);
    auto display = stack->xwaylandDisplay();
    ASSERT_TRUE(display) << display.error().msg;
    ScopedEnv x11("DISPLAY", display->c_str());
    testutil::TempDir state;
    auto backend = makeWaylandBackend(state.path().string());
    XTestClient xclient(*display);
    ASSERT_TRUE(xclient.ok());
    const std::string xTitle = "X-Fenster \u00e4\u00f6\u00fc";
    xclient.openManagedWindow(0, 0, 400, 300, 0x336699, xTitle);
    // sway lists the window as activated a moment before XWayland names it
    // active; from then on X11 gives its process, this one.
    WindowInfo info;
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            info = backend->activeWindow();
            return info.title == xTitle && info.processName == "mervane_tests";
        },
        20s))
        << info.title << " / " << info.processName;

    ASSERT_TRUE(stack->spawn({"foot", "--title", "Nativ", "sleep", "600"}));
    EXPECT_TRUE(testutil::waitFor([&] { return (info = backend->activeWindow()).title == "Nativ"; }, 20s))
        << info.title;
    EXPECT_EQ(info.processName, "foot");

    // The window list for the privacy exclusions names both, each over the
    // whole desktop: the compositor does not say where its windows are.
    auto windows = backend->windows();
    ASSERT_TRUE(windows) << windows.error().msg;
    for (const std::string& title : {xTitle, std::string("Nativ")}) {
        auto window = std::ranges::find(*windows, title, &DesktopWindow::title);
        ASSERT_NE(window, windows->end()) << title;
        EXPECT_LE(window->bounds.x, 0);
        EXPECT_LE(window->bounds.y, 0);
        EXPECT_GE(window->bounds.x + window->bounds.width, screenWidth);
        EXPECT_GE(window->bounds.y + window->bounds.height, screenHeight);
    }
}

// The binding the README gives for sway: Ctrl+Shift+R in the compositor
// calls the running program's TogglePause over the session bus.
TEST_F(CaptureWayland, SwayKeyBindingPausesAndResumesTheProgram) {
    testutil::TempDir work;
    Config cfg = everyFrameConfig();
    cfg.OutputDir = (work.path() / "shots").string();
    ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
    const fs::path log = fs::path(cfg.OutputDir) / "mervane.log";
    auto logHas = [&](const std::string& text) { return testutil::readFile(log).find(text) != std::string::npos; };
    testutil::ChildProcess program(MERVANE_EXE, {{"-config", work.file("config.yaml")}, work.path(),
                                                 stack->clientEnv(), stack->clientUnsetEnv()});
    ASSERT_TRUE(testutil::waitFor([&] { return busNameOwned(stack->busAddress(), "org.mervane.Recorder"); }, 20s))
        << program.stderrSoFar();
    ASSERT_TRUE(stack->swayCommand(
        "bindsym Ctrl+Shift+r exec gdbus call --session --dest org.mervane.Recorder --object-path "
        "/org/mervane/Recorder --method org.mervane.Recorder.TogglePause"));
    const std::vector<std::string> ctrlShiftR{"wtype", "-M", "ctrl", "-M", "shift", "-k", "r", "-m", "shift", "-m", "ctrl"};
    ASSERT_TRUE(stack->run(ctrlShiftR));
    EXPECT_TRUE(testutil::waitFor([&] { return logHas("Aufnahme pausiert"); }, 20s)) << testutil::readFile(log);
    ASSERT_TRUE(stack->run(ctrlShiftR));
    EXPECT_TRUE(testutil::waitFor([&] { return logHas("Aufnahme fortgesetzt"); }, 20s)) << testutil::readFile(log);
    program.sendSignal(SIGTERM);
    auto ended = program.wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

TEST_F(CaptureWayland, WithoutWaylandDisplayTheX11PathIsTaken) {
    PortalClient client(*stack);
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(waylandPortalReachable());
}

// The largest channel value of a picture: 0 for one that is black all over.
int brightest(const Picture& picture) {
    int most = 0;
    for (const Rgb& p : picture.pixels) most = std::max({most, p.r, p.g, p.b});
    return most;
}

// The recorder keeps its privacy exclusions under Wayland: while an excluded
// window is open anywhere, the stored frame is black, since the compositor
// does not say where the window is. Once it has closed, the next start (which
// the saved consent lets through without a dialog) stores the screen itself.
TEST_F(CaptureWayland, ProgramStoresWhatIsOnScreenUnlessAnExcludedWindowIsOpen) {
    testutil::TempDir work;
    Config cfg = everyFrameConfig();
    cfg.OutputDir = (work.path() / "shots").string();
    cfg.ExcludeTitles = {"geheim"};
    ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
    const fs::path db = fs::path(cfg.OutputDir) / "recorder.db";
    testutil::ProcessOptions opts{{"-config", work.file("config.yaml")}, work.path(), stack->clientEnv(),
                                  stack->clientUnsetEnv()};
    PortalClient client(*stack);
    testutil::TempDir lister;
    auto windows = makeWaylandBackend(lister.path().string());
    const std::string secret = "Geheimes Konto";
    auto secretListed = [&] {
        auto listed = windows->windows();
        return listed && std::ranges::find(*listed, secret, &DesktopWindow::title) != listed->end();
    };
    ASSERT_TRUE(stack->spawn({"foot", "--title", secret, "sleep", "600"}));
    ASSERT_TRUE(testutil::waitFor(secretListed, 20s));
    std::int64_t storedWhileOpen = 0;
    for (int run = 1; run <= 2; ++run) {
        if (run == 2) {
            ASSERT_TRUE(stack->swayCommand("[title=\"" + secret + "\"] kill"));
            ASSERT_TRUE(testutil::waitFor([&] { return !secretListed(); }, 20s));
        }
        testutil::ChildProcess program(MERVANE_EXE, opts);
        const std::int64_t before = storedScreenshots(db).value_or(0);
        bool stored = testutil::waitFor(
            [&] {
                changeScreen();
                return testutil::waitFor([&] { return storedScreenshots(db).value_or(0) > before; }, 1s);
            },
            30s);
        program.sendSignal(SIGTERM);
        auto ended = program.wait(30s);
        ASSERT_TRUE(stored) << program.stderrSoFar() << testutil::readFile(fs::path(cfg.OutputDir) / "mervane.log");
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
        if (run == 1) storedWhileOpen = storedScreenshots(db).value_or(0);
    }
    EXPECT_EQ(testutil::fileMode(fs::path(cfg.OutputDir) / "screencast_token"), 0600u);

    ASSERT_TRUE(openDB(cfg.OutputDir));
    auto rows = dbList();
    ASSERT_TRUE(rows && static_cast<std::int64_t>(rows->size()) > storedWhileOpen);
    auto pictureOfRow = [](const DBScreenshot& row) {
        auto image = decodeJpeg(*dbLoadJPEG(row.ID));
        return image ? pictureOf(image->view()) : Picture{};
    };
    // Oldest first.
    const DBScreenshot& whileOpen = rows->front();
    const DBScreenshot& afterwards = rows->back();
    const Picture black = pictureOfRow(whileOpen), screen = pictureOfRow(afterwards);
    closeDB();
    ASSERT_FALSE(black.pixels.empty());
    EXPECT_LE(brightest(black), 2);
    EXPECT_EQ(whileOpen.WindowTitle, "");  // the excluded window was in front
    // The window in front is a native one: its program comes from the compositor.
    EXPECT_EQ(afterwards.ProcessName, "foot");
    // JPEG blurs the terminal's text edges a little; a wrong picture differs by far more.
    EXPECT_LT(meanDifference(screen, grimShot()), 3.0);
}

// A screen that changes more slowly than the interval loses no change: with
// a new colour every 3 s and a capture every 2 s, each colour is on screen
// for at least one tick and must be stored.
TEST_F(CaptureWayland, EveryChangeThatLastsAnIntervalIsStored) {
    testutil::TempDir work;
    Config cfg;
    auto program = startStoringChanges(work, cfg);
    ASSERT_TRUE(program);

    // A terminal over the whole screen whose background (OSC 11) steps
    // through the colours, 3 s each.
    const std::vector<Rgb> colours{{0xc0, 0x20, 0x20}, {0x20, 0xc0, 0x20}, {0x20, 0x20, 0xc0},
                                   {0xc0, 0xc0, 0x20}, {0x20, 0xc0, 0xc0}, {0xc0, 0x20, 0xc0}};
    std::string script;
    for (const Rgb& c : colours) script += fmt::format("printf '\\033]11;#{:02x}{:02x}{:02x}\\007'; sleep 3; ", c.r, c.g, c.b);
    ASSERT_TRUE(stack->spawn({"foot", "--title", "farben", "sh", "-c", script + "sleep 600"}));
    ASSERT_TRUE(testutil::waitFor([] { return bool(stack->swayCommand("[title=\"farben\"] fullscreen enable")); }, 20s));
    std::this_thread::sleep_for(std::chrono::seconds(3 * colours.size() + 2));
    program->sendSignal(SIGTERM);
    auto ended = program->wait(30s);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(stack->swayCommand("[title=\"farben\"] kill"));

    ASSERT_TRUE(openDB(cfg.OutputDir));
    auto rows = dbList();
    ASSERT_TRUE(rows);
    std::vector<bool> seen(colours.size());
    for (const DBScreenshot& row : *rows) {
        auto image = decodeJpeg(*dbLoadJPEG(row.ID));
        if (!image) continue;
        const Rgb centre = pictureOf(image->view()).at(image->width / 2, image->height / 2);
        for (std::size_t i = 0; i < colours.size(); ++i)
            if (std::abs(centre.r - colours[i].r) + std::abs(centre.g - colours[i].g) + std::abs(centre.b - colours[i].b) < 40)
                seen[i] = true;
    }
    closeDB();
    for (std::size_t i = 0; i < colours.size(); ++i) EXPECT_TRUE(seen[i]) << "colour " << i << " never stored";
}

// A window that opens is in the next stored frame: the first tick after it
// shows stores it, not a frame the stream held from before.
TEST_F(CaptureWayland, AnOpenedWindowIsStoredWithinOneInterval) {
    testutil::TempDir work;
    Config cfg;
    auto program = startStoringChanges(work, cfg);
    ASSERT_TRUE(program);
    std::this_thread::sleep_for(3s);  // a tick or two with nothing new

    // sway tiles the new window into the right half.
    constexpr Rgb red{0xc0, 0x20, 0x20};
    auto showsWindow = [&](const Picture& p) {
        const Rgb c = p.at(p.width * 3 / 4, p.height / 2);
        return std::abs(c.r - red.r) + std::abs(c.g - red.g) + std::abs(c.b - red.b) < 40;
    };
    ASSERT_TRUE(stack->spawn({"foot", "-o", "colors.background=c02020", "--title", "neu", "sleep", "600"}));
    ASSERT_TRUE(testutil::waitFor([&] { return showsWindow(grimShot()); }, 20s));
    const TimePoint shownAt = std::chrono::system_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(cfg.IntervalSeconds + 1));
    program->sendSignal(SIGTERM);
    auto ended = program->wait(30s);
    ASSERT_TRUE(stack->swayCommand("[title=\"neu\"] kill"));
    ASSERT_TRUE(ended);

    ASSERT_TRUE(openDB(cfg.OutputDir));
    auto rows = dbList();
    ASSERT_TRUE(rows);
    auto first = std::ranges::find_if(*rows, [&](const DBScreenshot& row) {
        auto image = decodeJpeg(*dbLoadJPEG(row.ID));
        return image && showsWindow(pictureOf(image->view()));
    });
    closeDB();
    ASSERT_NE(first, rows->end()) << "the new window was never stored";
    EXPECT_LE(first->CapturedAt, shownAt + std::chrono::seconds(cfg.IntervalSeconds));
}

// With no tray host the program opens its main window, which takes the
// focus: while it is in front the stored frames are black (sway does not say
// where it is) and name no window; once another window has the focus, they
// show the screen again.
TEST_F(CaptureWayland, TheProgramsOwnWindowInFrontIsNeverStored) {
    testutil::TempDir work;
    Config cfg = everyFrameConfig();
    cfg.ExcludePrivateWindows = false;
    auto program = startProgram(work, cfg);
    const fs::path log = fs::path(cfg.OutputDir) / "mervane.log";
    ASSERT_TRUE(testutil::waitFor(
        [&] { return testutil::readFile(log).find("Hauptfenster geoeffnet") != std::string::npos; }, 20s))
        << program->stderrSoFar();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(stack->swayCommand("[app_id=\"foot\"] focus"));
    std::this_thread::sleep_for(3s);
    program->sendSignal(SIGTERM);
    auto ended = program->wait(30s);
    ASSERT_TRUE(ended);

    ASSERT_TRUE(openDB(cfg.OutputDir));
    auto rows = dbList();
    ASSERT_TRUE(rows && !rows->empty());
    auto brightness = [](const DBScreenshot& row) {
        auto image = decodeJpeg(*dbLoadJPEG(row.ID));
        return image ? brightest(pictureOf(image->view())) : -1;
    };
    auto black = std::ranges::find_if(*rows, [&](const DBScreenshot& row) { return brightness(row) <= 2; });
    const DBScreenshot last = rows->back();
    const int lastBrightness = brightness(last);
    closeDB();
    ASSERT_NE(black, rows->end()) << "no frame was black while the window was in front";
    EXPECT_EQ(black->WindowTitle, "");
    EXPECT_EQ(black->ProcessName, "");
    EXPECT_GT(lastBrightness, 100);
    EXPECT_EQ(last.ProcessName, "foot");
}
