// The whole mervane.exe on Windows: it records screenshots into its database,
// sits in the tray, and ends with status 0 through the menu's "Beenden".
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/process_win32.h"
#include "support/storedshots.h"
#include "support/testutil.h"

namespace {

using namespace std::chrono_literals;
using testutil::waitFor;

constexpr UINT iconMessage = WM_APP + 1;

TEST(ProgramWin32, RecordsSitsInTheTrayAndQuitsThroughBeenden) {
    testutil::TempDir work;
    testutil::writeFile(work.path() / "config.yaml", "interval_seconds: 1\nchange_threshold: 0\nidle_timeout_minutes: 0\n");
    testutil::WinProcess program(MERVANE_EXE, {"-interval", "1"}, work.path().string());

    const auto db = work.path() / "screenshots" / "recorder.db";
    EXPECT_TRUE(waitFor([&] { return storedScreenshots(db).value_or(0) >= 2; }, 60s)) << program.err();

    HWND tray = nullptr;
    ASSERT_TRUE(waitFor([&] { return (tray = testutil::findWindowOf(program.id(), L"MervaneTrayWindow")); }, 10s));
    PostMessageW(tray, iconMessage, 1, WM_RBUTTONUP);
    ASSERT_TRUE(waitFor([&] { return testutil::findWindowOf(program.id(), L"#32768") != nullptr; }, 10s));
    // Up from no selection takes the last entry: "Beenden".
    testutil::pressKeys({VK_UP});
    testutil::pressKeys({VK_RETURN});
    EXPECT_EQ(program.wait(30s), 0u) << program.err();

    const std::string log = testutil::readFile(work.path() / "screenshots" / "mervane.log");
    EXPECT_NE(log.find("Mon 0: "), std::string::npos) << log;  // stored per monitor
    EXPECT_NE(log.find("Hotkey Ctrl+Shift+R registriert"), std::string::npos) << log;
    EXPECT_GE(storedScreenshots(db).value_or(0), 2);
}

}  // namespace
