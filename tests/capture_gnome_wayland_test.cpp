// The Wayland back-end on GNOME: headless Mutter with its desktop portal,
// whose screen-share dialog the test accepts as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "screenbackend_linux.h"
#include "support/sessionbus.h"
#include "support/testutil.h"
#include "support/waylandstack.h"

namespace {

using namespace std::chrono_literals;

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

namespace fs = std::filesystem;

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
    // Mutter's default background, a dark blue, with the dialog gone from
    // the middle of the screen.
    const Colour c = centreColumn(*frame);
    EXPECT_LT(c.r, 60);
    EXPECT_LT(c.g, 90);
    EXPECT_GT(c.b, c.r + 20);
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

}  // namespace
