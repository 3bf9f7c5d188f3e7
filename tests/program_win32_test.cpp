// The whole mervane.exe on Windows: it records screenshots into its database,
// sits in the tray, and ends with status 0 through the menu's "Beenden".
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/process_win32.h"
#include "support/storedshots.h"
#include "support/testutil.h"

namespace {

using namespace std::chrono_literals;
using testutil::waitFor;

TEST(ProgramWin32, RecordsSitsInTheTrayAndQuitsThroughBeenden) {
    testutil::TempDir work;
    testutil::writeFile(work.path() / "config.yaml", "interval_seconds: 1\nchange_threshold: 0\nidle_timeout_minutes: 0\n");
    testutil::WinProcess program(MERVANE_EXE, {"-interval", "1"}, work.path().string());

    const auto db = work.path() / "screenshots" / "recorder.db";
    EXPECT_TRUE(waitFor([&] { return storedScreenshots(db).value_or(0) >= 2; }, 60s)) << program.err();

    ASSERT_TRUE(testutil::chooseFromTrayMenu(program, 1)) << program.err();
    EXPECT_EQ(program.wait(30s), 0u) << program.err();

    const std::string log = testutil::readFile(work.path() / "screenshots" / "mervane.log");
    EXPECT_NE(log.find("Mon 0: "), std::string::npos) << log;  // stored per monitor
    EXPECT_NE(log.find("Hotkey Ctrl+Shift+R registriert"), std::string::npos) << log;
    EXPECT_GE(storedScreenshots(db).value_or(0), 2);
}

// The fonts come from inside the program: nothing beside it is needed.
TEST(ProgramWin32, AloneInAnEmptyFolderOpensItsMainWindow) {
    testutil::TempDir folder;
    const auto exe = folder.path() / "mervane.exe";
    std::filesystem::copy_file(MERVANE_EXE, exe);
    testutil::WinProcess program(exe.string(), {}, folder.path().string());
    ASSERT_TRUE(testutil::chooseFromTrayMenu(program, 5)) << program.err();
    HWND window = nullptr;
    ASSERT_TRUE(waitFor([&] { return (window = testutil::findWindowOf(program.id(), L"SDL_app")) != nullptr; }, 30s));
    // Without its fonts the window closes again at once. (SDL may swap the
    // first window for a new one as it sets up drawing: look again.)
    std::this_thread::sleep_for(2s);
    window = testutil::findWindowOf(program.id(), L"SDL_app");
    ASSERT_TRUE(window && IsWindowVisible(window));
    const std::string log = testutil::readFile(folder.path() / "screenshots" / "mervane.log");
    EXPECT_EQ(log.find("Hauptfenster oeffnen"), std::string::npos) << log;
    PostMessageW(window, WM_CLOSE, 0, 0);
}

TEST(ProgramWin32, ASecondStartShowsTheFirstInstancesWindowAndEnds) {
    testutil::TempDir work;
    testutil::WinProcess first(MERVANE_EXE, {}, work.path().string());
    ASSERT_TRUE(waitFor([&] { return testutil::findWindowOf(first.id(), L"MervaneTrayWindow") != nullptr; }, 30s))
        << first.err();
    EXPECT_EQ(testutil::findWindowOf(first.id(), L"SDL_app"), nullptr);

    testutil::WinProcess second(MERVANE_EXE, {"-unbekannt"}, work.path().string());
    EXPECT_EQ(second.wait(30s), 0u) << second.err();
    HWND window = nullptr;
    EXPECT_TRUE(waitFor([&] { return (window = testutil::findWindowOf(first.id(), L"SDL_app")) != nullptr; }, 30s));
    EXPECT_FALSE(first.wait(0ms)) << "the first instance keeps running";
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace
