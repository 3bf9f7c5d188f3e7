// A screen share the user turns down, on sway with the real desktop portal:
// its chooser answers nothing, as a user who cancels. The program says so
// once, does not ask again on every tick, and asks again when recording is
// resumed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/storedshots.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int timesFound(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ShareRefused, SaidOnceNotAskedAgainUntilRecordingResumes) {
    auto started = WaylandStack::start(WaylandStack::Desktop::Sway, {.swayAsksUser = true});
    ASSERT_TRUE(started) << started.error().msg;
    WaylandStack& stack = **started;
    auto panel = SniPeer::start(stack.busAddress());
    ASSERT_TRUE(panel) << panel.error().msg;
    testutil::TempDir work;
    Config cfg = everyFrameConfig();
    cfg.OutputDir = (work.path() / "shots").string();
    ASSERT_TRUE(SaveConfig(work.file("config.yaml"), cfg));
    const fs::path log = fs::path(cfg.OutputDir) / "mervane.log";
    const fs::path db = fs::path(cfg.OutputDir) / "recorder.db";
    const std::string refused = "Bildschirmfreigabe abgelehnt";
    testutil::ChildProcess program(MERVANE_EXE, {{"-config", work.file("config.yaml")}, work.path(),
                                                 stack.clientEnv(), stack.clientUnsetEnv()});
    ASSERT_TRUE(testutil::waitFor(
        [&] {
            auto status = recorderMenuStatus(stack.busAddress());
            return status && status->text == refused;
        },
        20s))
        << testutil::readFile(log) << program.stderrSoFar();
    std::this_thread::sleep_for(3s);  // three more ticks
    EXPECT_EQ(stack.screenShareQuestions(), 1);
    EXPECT_EQ(timesFound(testutil::readFile(log), refused), 1) << testutil::readFile(log);
    EXPECT_EQ(storedScreenshots(db).value_or(0), 0);

    // Pause and resume: the portal asks once more, and the user agrees.
    stack.setScreenShareAnswer(true);
    ASSERT_TRUE(callTogglePause(stack.busAddress()));
    ASSERT_TRUE(callTogglePause(stack.busAddress()));
    EXPECT_TRUE(testutil::waitFor([&] { return storedScreenshots(db).value_or(0) > 0; }, 20s))
        << testutil::readFile(log);
    EXPECT_EQ(stack.screenShareQuestions(), 2);
    auto status = recorderMenuStatus(stack.busAddress());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text.ends_with("Screenshots aufgenommen")) << status->text;

    program.sendSignal(SIGTERM);
    auto ended = program.wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

}  // namespace
