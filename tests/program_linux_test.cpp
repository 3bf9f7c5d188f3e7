// Runs the built program as a user would and checks what it leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/testutil.h"

using namespace std::chrono_literals;
using testutil::TempDir;

namespace {

// Each test has its own working directory and its own XDG_RUNTIME_DIR, so
// tests running in parallel never share the single-instance lock.
class Program : public ::testing::Test {
protected:
    testutil::ProcessOptions options(std::vector<std::string> args) const {
        return {std::move(args), work.path(), env, unsetEnv};
    }
    testutil::ProcessResult run(std::vector<std::string> args) const {
        return testutil::runProcess(MERVANE_EXE, options(std::move(args)));
    }
    // Starts the program and waits until its start-up is complete (the log
    // file exists once the store is open and the log is set up).
    std::unique_ptr<testutil::ChildProcess> start(std::vector<std::string> args, const std::string& logFile) const {
        auto child = std::make_unique<testutil::ChildProcess>(MERVANE_EXE, options(std::move(args)));
        EXPECT_TRUE(testutil::waitFor([&] { return std::filesystem::exists(work.path() / logFile); }, 30s))
            << child->stderrSoFar();
        return child;
    }
    bool workDirIsEmpty() const { return std::filesystem::is_empty(work.path()); }

    TempDir work, runtime;
    std::vector<std::pair<std::string, std::string>> env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
    std::vector<std::string> unsetEnv;
};

void expectUsage(const std::string& text) {
    EXPECT_NE(text.find("Aufruf: mervane"), std::string::npos) << text;
    EXPECT_NE(text.find("Pfad zur Konfigurationsdatei"), std::string::npos) << text;
    EXPECT_NE(text.find("Intervall in Sekunden (ueberschreibt config)"), std::string::npos) << text;
}

}  // namespace

TEST_F(Program, BadCommandLineEndsWithStatusTwoMessageAndUsage) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-bogus"}, "unbekannte Option: -bogus"},
        {{"-config"}, "Option braucht einen Wert: -config"},
        {{"--interval=abc"}, "keine ganze Zahl"},
        {{"-interval", "99999999999999999999"}, "ausserhalb des Wertebereichs"},
    };
    for (const auto& [args, message] : cases) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        expectUsage(r.err);
    }
    auto help = run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    expectUsage(help.out);
    EXPECT_TRUE(workDirIsEmpty());
}

TEST_F(Program, UnusableConfigEndsWithStatusOneBeforeCreatingAnything) {
    TempDir configs;
    testutil::writeFile(configs.file("broken.yaml"), "interval_seconds: [1,\n");
    testutil::writeFile(configs.file("wrongtype.yaml"), "jpeg_quality: high\n");
    testutil::writeFile(configs.file("huge.yaml"), std::string(2 << 20, '#'));
    testutil::writeFile(configs.file("locked.yaml"), "jpeg_quality: 10\n");
    ::chmod(configs.file("locked.yaml").c_str(), 0);
    // A FIFO would block the start for ever; a folder whose name holds a
    // line break must still give a one-line message.
    ASSERT_EQ(::mkfifo(configs.file("fifo.yaml").c_str(), 0600), 0);
    std::filesystem::create_directory(configs.path() / "zwei\nZeilen");
    testutil::writeFile(configs.file("multiline.yaml"), "jpeg_quality: |\n  eins\n  zwei\n");
    std::vector<std::string> paths{configs.file("broken.yaml"),      configs.file("wrongtype.yaml"),
                                   configs.file("huge.yaml"),        configs.path().string(),
                                   configs.file("fifo.yaml"),        configs.file("zwei\nZeilen"),
                                   configs.file("multiline.yaml")};
    if (::geteuid() != 0) paths.push_back(configs.file("locked.yaml"));  // root reads anything
    for (const auto& path : paths) {
        auto r = run({"-config", path});
        EXPECT_EQ(r.exitCode, 1) << path << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("config laden: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(workDirIsEmpty());
}

TEST_F(Program, UnusableStoreEndsWithStatusOneAndLeavesFilesAlone) {
    testutil::writeFile(work.path() / "blocker", "a file where a directory should be");
    testutil::writeFile(work.path() / "config.yaml", "output_dir: blocker/shots\n");
    auto r = run({});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("datenbank oeffnen: ")) << r.err;

    // No output folder would mean the store loose in the working directory.
    testutil::writeFile(work.path() / "empty.yaml", "output_dir: \"\"\n");
    auto empty = run({"-config", "empty.yaml"});
    EXPECT_EQ(empty.exitCode, 1) << empty.err;
    EXPECT_EQ(empty.err, "datenbank oeffnen: kein Ausgabeordner angegeben (output_dir ist leer)\n");
    EXPECT_FALSE(std::filesystem::exists(work.path() / "recorder.db"));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "mervane.log"));

    const std::string garbage(8192, 'x');
    std::filesystem::create_directory(work.path() / "screenshots");
    testutil::writeFile(work.path() / "screenshots" / "recorder.db", garbage);
    auto notADatabase = run({"-config", "none.yaml"});
    EXPECT_EQ(notADatabase.exitCode, 1) << notADatabase.err;
    EXPECT_TRUE(notADatabase.err.starts_with("datenbank oeffnen: ")) << notADatabase.err;
    EXPECT_EQ(testutil::readFile(work.path() / "screenshots" / "recorder.db"), garbage);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "screenshots" / "mervane.log"));
}

// Root may write any file, so as root the program runs as "nobody" here,
// for whom the read-only file really is read-only.
TEST_F(Program, ReadOnlyDatabaseIsRefusedUntouched) {
    {
        auto first = start({}, "screenshots/mervane.log");
        first->sendSignal(SIGTERM);
        ASSERT_TRUE(first->wait(30s));
    }
    const auto db = work.path() / "screenshots" / "recorder.db";
    const std::string before = testutil::readFile(db);
    ::chmod(db.c_str(), 0400);
    std::string exe = MERVANE_EXE;
    auto opts = options({});
    if (::geteuid() == 0) {
        constexpr uid_t nobody = 65534;
        for (const auto& dir : {work.path(), runtime.path()}) {
            ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
                ASSERT_EQ(::chown(entry.path().c_str(), nobody, nobody), 0);
        }
        opts.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", exe};
        exe = "/usr/bin/setpriv";
    }
    auto r = testutil::runProcess(exe, opts);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("datenbank oeffnen: ")) << r.err;
    EXPECT_EQ(testutil::readFile(db), before);
}

TEST_F(Program, FreshStartCreatesPrivateStoreAndOneInstanceRuns) {
    std::filesystem::create_directory(work.path() / "conf");
    const std::string configText = "interval_seconds: 2\n";
    testutil::writeFile(work.path() / "conf" / "my.yaml", configText);
    auto first = start({"-interval", "5", "-config", "conf/my.yaml"}, "screenshots/mervane.log");

    const auto shots = work.path() / "screenshots";
    EXPECT_EQ(testutil::fileMode(shots), 0700u);
    EXPECT_EQ(testutil::fileMode(shots / "recorder.db"), 0600u);
    EXPECT_EQ(testutil::fileMode(shots / "mervane.log"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "config.yaml"));

    // A second start leaves at once and silently, even with bad options.
    auto second = run({"-bogus"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(first->wait(100ms)) << "the first instance must keep running";

    first->sendSignal(SIGTERM);
    auto ended = first->wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
    EXPECT_EQ(ended->err, "");
    EXPECT_FALSE(std::filesystem::exists(shots / "recorder.db-wal")) << "the store was not closed cleanly";
    EXPECT_EQ(testutil::readFile(work.path() / "conf" / "my.yaml"), configText);
}

TEST_F(Program, InterruptEndsARunNormallyAndTheLockIsFreeAgain) {
    for (int round = 0; round < 2; ++round) {
        std::filesystem::remove(work.path() / "screenshots" / "mervane.log");
        auto child = start({}, "screenshots/mervane.log");
        child->sendSignal(SIGINT);
        auto ended = child->wait(30s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
    }
}

// The retention run at start has to wait for the store's write lock, which
// another program holds, as it would wait out a long compaction: quitting
// must not wait with it, and leaves the store intact.
TEST_F(Program, QuitEndsAtOnceWhileAStatementWaitsAndTheStoreStaysIntact) {
    unsetEnv = {"DBUS_SESSION_BUS_ADDRESS"};
    const auto shots = work.path() / "screenshots";
    const std::string log = "screenshots/mervane.log";
    {
        auto first = start({}, log);
        first->sendSignal(SIGTERM);
        ASSERT_TRUE(first->wait(30s));
    }
    for (int sig : {SIGTERM, SIGINT}) {
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open((shots / "recorder.db").c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        std::filesystem::remove(work.path() / log);
        auto child = start({}, log);
        // The tray comes up after the retention task has started.
        EXPECT_TRUE(testutil::waitFor(
            [&] { return testutil::readFile(work.path() / log).find("Tray nicht verfuegbar") != std::string::npos; },
            30s));
        child->sendSignal(sig);
        // Well within the five seconds the statement would wait for the lock.
        auto ended = child->wait(3s);
        sqlite3_close(holder);
        ASSERT_TRUE(ended) << "signal " << sig;
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
    }
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open((shots / "recorder.db").c_str(), &check), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(check);

    // The next start runs and closes the store cleanly again.
    std::filesystem::remove(work.path() / log);
    auto next = start({}, log);
    next->sendSignal(SIGTERM);
    auto ended = next->wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
    EXPECT_FALSE(std::filesystem::exists(shots / "recorder.db-wal")) << "the store was not closed cleanly";
}

TEST_F(Program, WithoutRuntimeDirTheGuardUsesAPrivateFolderThatIsReallyOurs) {
    TempDir tmp;
    env = {{"TMPDIR", tmp.path().string()}};
    unsetEnv = {"XDG_RUNTIME_DIR"};
    const auto folder = tmp.path() / ("mervane-" + std::to_string(::getuid()));
    {
        auto first = start({}, "screenshots/mervane.log");
        EXPECT_EQ(testutil::fileMode(folder), 0700u);
        EXPECT_EQ(run({"-bogus"}).exitCode, 0) << "the second instance must be refused";
    }

    // A symlink in the folder's place is not trusted: the program runs on
    // unguarded (a second start reaches its command line) and writes nothing
    // through the link.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(tmp.path() / "elsewhere");
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", folder);
    std::filesystem::remove(work.path() / "screenshots" / "mervane.log");
    auto first = start({}, "screenshots/mervane.log");
    EXPECT_EQ(run({"-bogus"}).exitCode, 2);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
}
