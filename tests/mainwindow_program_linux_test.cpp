// The real program with its main window open loses its X server: it must
// end the way "Beenden" does, with status 0 and an intact store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

using namespace std::chrono_literals;

namespace {

// "ok" from SQLite's integrity check of the store, or what it found.
std::string integrity(const std::filesystem::path& db) {
    sqlite3* conn = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(conn);
    return result;
}

bool mainWindowShown(const XvfbServer& x) {
    auto r = testutil::runProcess("/usr/bin/xdotool", {.args = {"search", "--name", "^Mervane$"}, .cwd = {},
                                                       .env = {{"DISPLAY", x.display()}}},
                                  10s);
    return r.exitCode == 0 && !r.out.empty();
}

TEST(MainWindowProgram, LosingTheXServerWithTheWindowOpenEndsLikeQuit) {
    auto xvfb = XvfbServer::start(1600, 1000);
    ASSERT_TRUE(xvfb) << xvfb.error().msg;
    ASSERT_TRUE(xvfb->startWindowManager());
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    auto peer = SniPeer::start(bus->address());
    ASSERT_TRUE(peer) << peer.error().msg;
    testutil::TempDir work, runtime;
    testutil::ChildProcess program(MERVANE_EXE, {{"-interval", "1"},
                                                 work.path(),
                                                 {{"DISPLAY", xvfb->display()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                                  {"XDG_RUNTIME_DIR", runtime.path().string()}}});
    ASSERT_TRUE(testutil::waitFor([&] { return !(*peer)->registered().empty(); }, 30s)) << program.stderrSoFar();
    const std::string service = (*peer)->registered().front();
    std::vector<MenuRowView> menu;
    ASSERT_TRUE(testutil::waitFor([&] {
        menu = (*peer)->menu(service).value_or(std::vector<MenuRowView>{});
        return menu.size() > 3;
    }, 30s)) << program.stderrSoFar();
    ASSERT_EQ(menu[3].label, "Logs...");
    const std::int32_t logsEntry = menu[3].id;
    // A click while the dispatcher is busy is lost: click until the window shows.
    ASSERT_TRUE(testutil::waitFor([&] {
        (void)(*peer)->sendEvent(service, logsEntry);
        return mainWindowShown(*xvfb);
    }, 30s)) << program.stderrSoFar();

    xvfb->stop();
    auto ended = program.wait(20s);
    ASSERT_TRUE(ended) << program.stderrSoFar();
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
    EXPECT_EQ(integrity(work.path() / "screenshots" / "recorder.db"), "ok");
    EXPECT_NE(testutil::readFile(work.path() / "screenshots" / "mervane.log")
                  .find("Verbindung zur Anzeige verloren, Programm wird beendet"),
              std::string::npos);
}

}  // namespace
