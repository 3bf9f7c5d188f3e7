// The Wayland back-end and the program on GNOME: headless Mutter with its
// desktop portal, whose screen-share dialog the test accepts as a user would.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/db.h"
#include "os/linux/screenbackend_linux.h"
#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/storedshots.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"
#include "support/xvfb_x11.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenWidth = 1280, screenHeight = 720;

struct Colour {
    double r = 0, g = 0, b = 0;
};

// The mean colour of a frame's centre column.
Colour centreColumn(const ImageView& frame) {
    Colour sum;
    const int x = frame.width / 2;
    const bool bgra = frame.order == PixelOrder::BGRA;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* p = frame.row(y) + 4 * x;
        sum.r += p[bgra ? 2 : 0];
        sum.g += p[1];
        sum.b += p[bgra ? 0 : 2];
    }
    return {sum.r / frame.height, sum.g / frame.height, sum.b / frame.height};
}

// Mutter's default background, a dark blue, fills a frame's centre when no
// window is open.
void expectMutterBackground(const ImageView& frame) {
    const Colour c = centreColumn(frame);
    EXPECT_LT(c.r, 60);
    EXPECT_LT(c.g, 90);
    EXPECT_GT(c.b, c.r + 20);
}

TEST(CaptureGnome, TheUserConsentsOnceAndTheSharedMonitorIsCaptured) {
    auto stack = WaylandStack::start(WaylandStack::Desktop::Gnome);
    ASSERT_TRUE(stack) << stack.error().msg;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (*stack)->busAddress().c_str()),
        runtime("XDG_RUNTIME_DIR", (*stack)->runtimeDir().c_str()),
        display("WAYLAND_DISPLAY", (*stack)->waylandDisplay().c_str());
    ASSERT_TRUE(waylandPortalReachable());
    testutil::TempDir state;
    const fs::path token = state.path() / "screencast_token";
    auto backend = makeWaylandBackend(state.path().string());
    // The first use waits for the dialog's answer.
    std::jthread user([&] {
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE((*stack)->acceptScreenShare());
    });
    ASSERT_EQ(backend->displayCount(), 1);
    user.join();
    // Only the whole of a shared monitor is captured: this is its area.
    auto frame = backend->capture(0, {0, 0, screenWidth, screenHeight});
    ASSERT_TRUE(frame) << frame.error().msg;
    EXPECT_EQ(std::tie(frame->width, frame->height), std::make_tuple(screenWidth, screenHeight));
    // The dialog has gone from the middle of the screen.
    expectMutterBackground(*frame);
    // Mutter lists its windows to no program, so the privacy exclusions
    // cannot be checked there.
    EXPECT_FALSE(backend->windows());
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(testutil::fileMode(token), 0600u);
    const std::string firstToken = testutil::readFile(token);

    // The next start shows no dialog: the saved consent stands. Should one
    // appear all the same, it is declined at once rather than left to the
    // portal's five-minute wait, and the start fails.
    std::jthread watchdog([&](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any wake;
        std::unique_lock lock(mu);
        wake.wait_for(lock, stop, 20s, [] { return false; });
        if (!stop.stop_requested()) {
            EXPECT_TRUE((*stack)->declineScreenShare());
        }
    });
    auto again = makeWaylandBackend(state.path().string());
    EXPECT_EQ(again->displayCount(), 1);
    watchdog.request_stop();
    EXPECT_TRUE(again->capture(0, {0, 0, screenWidth, screenHeight}));
    EXPECT_EQ(testutil::readFile(token), firstToken);
}

// The real program on GNOME. Mutter lists its windows to no program, so
// while an exclusion is on nothing can be checked and nothing is stored;
// with the exclusions off, the next start (consent kept) stores the screen.
TEST(CaptureGnome, ProgramStoresOnlyWithTheExclusionsOff) {
    auto stack = WaylandStack::start(WaylandStack::Desktop::Gnome);
    ASSERT_TRUE(stack) << stack.error().msg;
    // A panel for the tray icon, so that no main window opens over the
    // portal's dialog, whose buttons the test clicks by their place.
    auto panel = SniPeer::start((*stack)->busAddress());
    ASSERT_TRUE(panel) << panel.error().msg;
    testutil::TempDir work;
    Config cfg = everyFrameConfig();
    cfg.OutputDir = (work.path() / "shots").string();
    const fs::path db = fs::path(cfg.OutputDir) / "recorder.db";
    const fs::path log = fs::path(cfg.OutputDir) / "mervane.log";
    auto logHas = [&](const std::string& text) { return testutil::readFile(log).find(text) != std::string::npos; };
    const testutil::ProcessOptions opts{{"-config", work.file("config.yaml")}, work.path(), (*stack)->clientEnv(),
                                        (*stack)->clientUnsetEnv()};
    auto stop = [](testutil::ChildProcess& program) {
        program.sendSignal(SIGTERM);
        auto ended = program.wait(30s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
    };
    {
        ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));  // private windows excluded, as by default
        testutil::ChildProcess program(MERVANE_EXE, opts);
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE((*stack)->acceptScreenShare());
        EXPECT_TRUE(testutil::waitFor(
            [&] { return logHas("Fensterliste nicht verfuegbar: der compositor nennt seine fenster nicht"); }, 20s))
            << testutil::readFile(log);
        std::this_thread::sleep_for(2s);  // two more ticks
        EXPECT_EQ(storedScreenshots(db).value_or(0), 0);
        stop(program);
    }
    cfg.ExcludePrivateWindows = false;
    ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
    testutil::ChildProcess program(MERVANE_EXE, opts);
    EXPECT_TRUE(testutil::waitFor([&] { return storedScreenshots(db).value_or(0) > 0; }, 20s))
        << testutil::readFile(log);
    stop(program);
    ASSERT_TRUE(openDB(cfg.OutputDir));
    auto rows = dbList();
    ASSERT_TRUE(rows && !rows->empty());
    auto image = decodeJpeg(*dbLoadJPEG(rows->back().ID));
    closeDB();
    ASSERT_TRUE(image);
    EXPECT_EQ(std::tie(image->width, image->height), std::make_tuple(screenWidth, screenHeight));
    expectMutterBackground(image->view());
}

}  // namespace
