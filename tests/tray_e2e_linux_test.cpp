// The real program on a private X server and session bus, driven the way a
// user drives it: through the panel's menu and the global hotkey.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <charconv>

#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Opens the archive with Python's zipfile and compares it with the store:
// one entry per listed screenshot, in capture order, named after capture
// time and program, holding exactly the stored bytes.
constexpr const char* archiveCheck = R"py(
import re, sqlite3, sys, time, zipfile
archive, store, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = sqlite3.connect(store).execute(
    "SELECT captured_at, process_name, jpeg_data FROM screenshots ORDER BY captured_at, id").fetchall()[:count]
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None
    infos = z.infolist()
    assert len(infos) == count == len(rows), (len(infos), count, len(rows))
    for info, (ms, process, jpeg) in zip(infos, rows):
        if process.endswith(".exe"):
            process = process[:-4]
        process = re.sub(r'["*/:<>?\\|]', "_", process)
        name = time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(ms // 1000)) + "_" + process + ".jpg"
        assert info.filename == name, (info.filename, name)
        assert info.compress_type == zipfile.ZIP_DEFLATED
        assert z.read(info) == jpeg
print("ok")
)py";

// The number that `text` starts with when the rest is exactly `rest`.
std::optional<long> countThen(std::string_view text, std::string_view rest) {
    long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || std::string_view(end, text.data() + text.size()) != rest) return std::nullopt;
    return n;
}

// Count and archive path of the export's completion line, if logged.
std::optional<std::pair<std::string, std::string>> exportDone(const std::string& log) {
    const std::string marker = "ZIP-Export: ";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const std::string line = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
        const auto arrow = line.find(" Screenshots -> ");
        if (arrow != std::string::npos && line.ends_with(".zip")) {
            return std::pair{line.substr(0, arrow), line.substr(arrow + 16)};
        }
    }
    return std::nullopt;
}

class RunningProgram : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = XvfbServer::start(320, 240);
        ASSERT_TRUE(xvfb) << xvfb.error().msg;
        x.emplace(std::move(*xvfb));
        ASSERT_TRUE(x->startWindowManager());
        auto started = SessionBus::start();
        ASSERT_TRUE(started) << started.error().msg;
        bus.emplace(std::move(*started));
    }

    // An X11 session, or with `waylandDisplay` a Wayland one whose screen
    // (without a desktop portal on the bus) is still read through X11.
    std::unique_ptr<testutil::ChildProcess> start(const std::string& busAddress,
                                                  const std::string& waylandDisplay = "") {
        testutil::ProcessOptions opts{{"-interval", "1"},
                                      work.path(),
                                      {{"DISPLAY", x->display()},
                                       {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                       {"XDG_RUNTIME_DIR", runtime.path().string()}},
                                      {}};
        if (waylandDisplay.empty())
            opts.unsetEnv.push_back("WAYLAND_DISPLAY");
        else
            opts.env.emplace_back("WAYLAND_DISPLAY", waylandDisplay);
        return std::make_unique<testutil::ChildProcess>(MERVANE_EXE, opts);
    }
    std::string log() const { return testutil::readFile(work.path() / "screenshots" / "mervane.log"); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool eventually(const std::function<bool()>& cond) { return testutil::waitFor(cond, 30s); }

    std::optional<XvfbServer> x;
    std::optional<SessionBus> bus;
    testutil::TempDir work, runtime;
};

}  // namespace

TEST_F(RunningProgram, PauseByMenuResumeByHotkeyExportAndQuit) {
    auto peer = SniPeer::start(bus->address());
    ASSERT_TRUE(peer) << peer.error().msg;
    auto program = start(bus->address());
    ASSERT_TRUE(eventually([&] { return !(*peer)->registered().empty(); })) << program->stderrSoFar();
    const std::string service = (*peer)->registered().front();
    auto rows = [&] { return (*peer)->menu(service).value_or(std::vector<MenuRowView>{}); };
    auto label = [&](std::size_t row) {
        auto r = rows();
        return r.size() > row ? r[row].label : "";
    };
    ASSERT_TRUE(eventually([&] { return countThen(label(0), " Screenshots aufgenommen").value_or(0) > 0; }))
        << label(0) << "\n" << log();
    const std::string tooltip = (*peer)->tooltipTitle(service).value_or("");
    ASSERT_TRUE(tooltip.starts_with("Mervane - ")) << tooltip;
    const std::string totals = tooltip.substr(10);
    EXPECT_GT(std::stol(totals), 0) << tooltip;
    EXPECT_NE(totals.find(" Screenshots | DB: "), std::string::npos) << tooltip;
    EXPECT_TRUE(totals.ends_with(" KB")) << tooltip;
    ASSERT_TRUE(eventually([&] { return logHas("Hotkey Ctrl+Shift+R registriert"); })) << log();
    const std::int32_t pauseID = rows().at(7).id, exportID = rows().at(9).id, quitID = rows().at(11).id;

    ASSERT_TRUE((*peer)->sendEvent(service, pauseID));
    ASSERT_TRUE(eventually([&] { return label(0) == "Pausiert" && logHas("Aufnahme pausiert"); })) << log();
    EXPECT_EQ(label(7), "Fortsetzen");
    EXPECT_EQ((*peer)->iconPixmap(service)->at(16, 16), (std::array<unsigned char, 4>{0xff, 0xe6, 0xb4, 0x00}));
    EXPECT_EQ((*peer)->tooltipTitle(service).value_or(""), "Mervane - Pausiert");

    ASSERT_TRUE(x->run({"xdotool", "key", "ctrl+shift+r"}));
    ASSERT_TRUE(eventually([&] { return label(7) == "Pausieren" && logHas("Aufnahme fortgesetzt"); })) << log();
    EXPECT_EQ((*peer)->iconPixmap(service)->at(16, 16), (std::array<unsigned char, 4>{0xff, 0xdc, 0x32, 0x32}));
    EXPECT_TRUE(eventually([&] { return label(0).ends_with("Screenshots aufgenommen"); }));

    // A click while the dispatcher is still busy is lost: click until the
    // export reports.
    std::optional<std::pair<std::string, std::string>> done;
    ASSERT_TRUE(eventually([&] {
        if ((done = exportDone(log()))) return true;
        (void)(*peer)->sendEvent(service, exportID);
        std::this_thread::sleep_for(500ms);
        return false;
    })) << log();
    const std::string count = done->first, archive = (work.path() / done->second).string();
    // The status says where the archive is, in full: in the panel's menu
    // (which doubles underscores) and to the desktop's own menu over the bus.
    const std::string fullPath = (fs::canonical(work.path()) / done->second).string();
    std::string shownPath;
    for (char c : fullPath) shownPath += c == '_' ? std::string("__") : std::string(1, c);
    EXPECT_TRUE(eventually([&] { return label(0).ends_with(" | ZIP-Export fertig: " + shownPath); })) << label(0);
    testutil::ProcessOptions getStatus{{"call", "--session", "--dest", "org.mervane.Recorder", "--object-path",
                                        "/org/mervane/Recorder", "--method", "org.mervane.Recorder.Menu.GetStatus"},
                                       {},
                                       {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}}};
    const auto status = testutil::runProcess("gdbus", getStatus, 10s);
    EXPECT_NE(status.out.find(" | ZIP-Export fertig: " + fullPath + "'"), std::string::npos)
        << status.out << status.err;

    ASSERT_TRUE(eventually([&] {
        if (auto ended = program->wait(10ms)) {
            EXPECT_EQ(ended->exitCode, 0) << ended->err;
            return true;
        }
        (void)(*peer)->sendEvent(service, quitID);
        return false;
    }));
    EXPECT_FALSE((*peer)->hasOwner(service));

    testutil::ProcessOptions python;
    python.args = {"-c", archiveCheck, archive, (work.path() / "screenshots" / "recorder.db").string(), count};
    auto check = testutil::runProcess("/usr/bin/python3", python);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
}

TEST_F(RunningProgram, TerminationSignalEndsLikeQuitWithOrWithoutBus) {
    for (bool withBus : {true, false}) {
        auto peer = SniPeer::start(bus->address());
        ASSERT_TRUE(peer) << peer.error().msg;
        auto program = start(withBus ? bus->address() : "");
        ASSERT_TRUE(eventually([&] { return logHas("Hotkey Ctrl+Shift+R registriert"); })) << log();
        if (withBus) {
            ASSERT_TRUE(eventually([&] { return !(*peer)->registered().empty(); }));
        } else {
            EXPECT_TRUE(logHas("Tray nicht verfuegbar: keine D-Bus-Sitzung")) << log();
        }
        program->sendSignal(SIGTERM);
        auto ended = program->wait(30s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
        if (withBus) {
            EXPECT_FALSE((*peer)->hasOwner((*peer)->registered().front()));
        }
        fs::remove_all(work.path() / "screenshots");
    }
}

// Under Wayland the shortcut the user binds in the desktop calls
// TogglePause: it pauses and resumes like the tray's entry.
TEST_F(RunningProgram, DesktopShortcutPausesAndResumesUnderWayland) {
    auto peer = SniPeer::start(bus->address());
    ASSERT_TRUE(peer) << peer.error().msg;
    auto program = start(bus->address(), "wayland-0");
    ASSERT_TRUE(eventually([&] { return !(*peer)->registered().empty(); })) << program->stderrSoFar();
    const std::string service = (*peer)->registered().front();
    auto label = [&](std::size_t row) {
        auto rows = (*peer)->menu(service).value_or(std::vector<MenuRowView>{});
        return rows.size() > row ? rows[row].label : "";
    };
    ASSERT_TRUE(eventually([&] { return logHas("Hotkey unter Wayland ueber die D-Bus-Methode TogglePause"); }))
        << log();
    ASSERT_TRUE(eventually([&] { return busNameOwned(bus->address(), "org.mervane.Recorder"); }));

    ASSERT_TRUE(callTogglePause(bus->address()));
    ASSERT_TRUE(eventually([&] { return label(0) == "Pausiert" && logHas("Aufnahme pausiert"); })) << log();
    EXPECT_EQ(label(7), "Fortsetzen");
    ASSERT_TRUE(callTogglePause(bus->address()));
    EXPECT_TRUE(eventually([&] { return label(7) == "Pausieren" && logHas("Aufnahme fortgesetzt"); })) << log();
    EXPECT_FALSE(logHas("Hotkey Ctrl+Shift+R registriert"));

    program->sendSignal(SIGTERM);
    auto ended = program->wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
}
