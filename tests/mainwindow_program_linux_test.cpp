// The real program and its main window on a private X server with openbox
// and a private session bus: how the window is reached (a second start, the
// tray), and how the program ends with it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>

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

// The main window's id, when one is mapped (`visible`) or exists at all.
std::string mainWindowId(const XvfbServer& x, bool visible = false) {
    std::vector<std::string> args{"search"};
    if (visible) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--name", "^Mervane$"});
    auto r = testutil::runProcess("/usr/bin/xdotool", {.args = args, .cwd = {}, .env = {{"DISPLAY", x.display()}}}, 10s);
    return r.exitCode == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}
bool mainWindowShown(const XvfbServer& x) { return !mainWindowId(x, true).empty(); }

// The program with its own X server, window manager, session bus and
// runtime folder; with a tray host (the test's watcher) unless told not to.
class DesktopSession : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb.emplace(XvfbServer::start(1600, 1000));
        ASSERT_TRUE(*xvfb) << (*xvfb).error().msg;
        ASSERT_TRUE((*xvfb)->startWindowManager());
        bus.emplace(SessionBus::start());
        ASSERT_TRUE(*bus) << (*bus).error().msg;
    }
    void startTrayHost() {
        auto started = SniPeer::start((*bus)->address());
        ASSERT_TRUE(started) << started.error().msg;
        peer = std::move(*started);
    }
    testutil::ProcessOptions options(std::vector<std::string> args = {"-interval", "1"}) const {
        return {std::move(args),
                work.path(),
                {{"DISPLAY", x().display()},
                 {"DBUS_SESSION_BUS_ADDRESS", (*bus)->address()},
                 {"XDG_RUNTIME_DIR", runtime.path().string()}}};
    }
    void startProgram() { program.emplace(MERVANE_EXE, options()); }
    // A second start, with options the first would refuse.
    testutil::ProcessResult startAgain() const { return testutil::runProcess(MERVANE_EXE, options({"-bogus"}), 20s); }
    std::string log() const { return testutil::readFile(work.path() / "screenshots" / "mervane.log"); }
    std::string programErr() const { return program ? program->stderrSoFar() : ""; }
    XvfbServer& x() const { return const_cast<XvfbServer&>(**xvfb); }

    std::optional<Result<XvfbServer>> xvfb;
    std::optional<Result<SessionBus>> bus;
    std::unique_ptr<SniPeer> peer;
    testutil::TempDir work, runtime;
    std::optional<testutil::ChildProcess> program;
};

TEST_F(DesktopSession, ASecondStartShowsTheRunningInstancesWindowAndEndsWithZero) {
    startTrayHost();
    startProgram();
    ASSERT_TRUE(testutil::waitFor([&] { return busNameOwned((*bus)->address(), "org.mervane.Recorder"); }, 30s))
        << programErr();
    ASSERT_FALSE(mainWindowShown(x()));

    auto second = startAgain();
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "");
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 20s)) << programErr();

    // Minimised, it comes back on the next start.
    const std::string window = mainWindowId(x());
    ASSERT_TRUE(x().run({"xdotool", "windowminimize", "--sync", window}));
    ASSERT_FALSE(mainWindowShown(x()));
    EXPECT_EQ(startAgain().exitCode, 0);
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 20s)) << programErr();
    EXPECT_EQ(mainWindowId(x()), window) << "the same window, not a second one";
    EXPECT_FALSE(program->wait(100ms)) << "the first instance keeps running";
}

// Closes the window as its close button does, through the window manager.
Status closeWindow(const XvfbServer& x, const std::string& window) {
    if (auto s = x.run({"xdotool", "windowactivate", "--sync", window}); !s) return s;
    return x.run({"xdotool", "key", "alt+F4"});
}

// The window's height in pixels.
int windowHeight(const XvfbServer& x, const std::string& window) {
    auto r = testutil::runProcess("/usr/bin/xdotool",
                                  {.args = {"getwindowgeometry", "--shell", window}, .cwd = {},
                                   .env = {{"DISPLAY", x.display()}}},
                                  10s);
    const auto at = r.out.find("HEIGHT=");
    return at == std::string::npos ? 0 : std::stoi(r.out.substr(at + 7));
}

int timesFound(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DesktopSession, WithoutATrayHostTheWindowOpensAndItsBeendenEndsTheProgram) {
    startProgram();
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 10s)) << programErr();
    const std::string said = "Kein Infobereich gefunden \u2013 Hauptfenster geoeffnet";
    EXPECT_EQ(timesFound(log(), said), 1);

    // Closing leaves the program running; a second start brings the window back.
    const std::string window = mainWindowId(x());
    ASSERT_TRUE(closeWindow(x(), window));
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowId(x()).empty(); }, 10s)) << programErr();
    EXPECT_FALSE(program->wait(100ms));
    EXPECT_EQ(startAgain().exitCode, 0);
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 10s)) << programErr();
    EXPECT_EQ(timesFound(log(), said), 1);

    // "Beenden" sits at the foot of the sidebar (scale 1 here), below "Pausieren".
    const std::string reopened = mainWindowId(x());
    const int height = windowHeight(x(), reopened);
    ASSERT_GT(height, 100);
    // A click before the window's first frame finds no button: click until it ends.
    std::optional<testutil::ProcessResult> ended;
    for (int attempt = 0; attempt < 40 && !ended; ++attempt) {
        ASSERT_TRUE(
            x().run({"xdotool", "mousemove", "--window", reopened, "80", std::to_string(height - 32), "click", "1"}));
        ended = program->wait(500ms);
    }
    ASSERT_TRUE(ended) << programErr();
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}

// A panel that starts late gets the icon; a click on it opens the window.
TEST_F(DesktopSession, ALateTrayHostGetsTheIconAndActivateOpensTheWindow) {
    startProgram();
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 10s)) << programErr();
    ASSERT_TRUE(closeWindow(x(), mainWindowId(x())));
    ASSERT_TRUE(testutil::waitFor([&] { return mainWindowId(x()).empty(); }, 10s)) << programErr();

    startTrayHost();
    ASSERT_TRUE(testutil::waitFor([&] { return !peer->registered().empty(); }, 10s)) << programErr();
    ASSERT_TRUE(peer->activate(peer->registered().front()));
    EXPECT_TRUE(testutil::waitFor([&] { return mainWindowShown(x()); }, 10s)) << programErr();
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
