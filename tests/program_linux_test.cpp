// Runs the built program as a user would and checks what it leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "support/storedshots.h"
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
    // Ends the program with `sig`, which must be a normal quit.
    static void expectCleanEnd(testutil::ChildProcess& child, int sig) {
        child.sendSignal(sig);
        auto ended = child.wait(30s);
        ASSERT_TRUE(ended) << "signal " << sig;
        EXPECT_EQ(ended->exitCode, 0) << "signal " << sig << ": " << ended->err;
    }
    // True once the log file holds `text`.
    bool logShows(const std::string& logFile, const std::string& text) const {
        return testutil::waitFor(
            [&] { return testutil::readFile(work.path() / logFile).find(text) != std::string::npos; }, 30s);
    }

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
    // A long value or path gives a message of one short line.
    const std::string longValue(100'000, '7');
    for (const auto& args : {std::vector<std::string>{"-interval", longValue + "x"}, {"-config", longValue}}) {
        auto r = run(args);
        const std::string firstLine = r.err.substr(0, r.err.find('\n'));
        EXPECT_LT(firstLine.size(), 400u) << firstLine.substr(0, 400);
        EXPECT_NE(firstLine.find("..."), std::string::npos) << firstLine.substr(0, 400);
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
    EXPECT_EQ(notADatabase.err, "datenbank oeffnen: keine Datenbank dieses Programms\n");
    EXPECT_EQ(testutil::readFile(work.path() / "screenshots" / "recorder.db"), garbage);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "screenshots" / "mervane.log"));

    // Another program's SQLite file is not taken over.
    const auto foreignDB = work.path() / "screenshots" / "recorder.db";
    std::filesystem::remove(foreignDB);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(foreignDB.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes (body TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const std::string foreignBytes = testutil::readFile(foreignDB);
    auto foreign = run({"-config", "none.yaml"});
    EXPECT_EQ(foreign.exitCode, 1) << foreign.err;
    EXPECT_EQ(foreign.err, "datenbank oeffnen: keine Datenbank dieses Programms\n");
    EXPECT_EQ(testutil::readFile(foreignDB), foreignBytes);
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

TEST_F(Program, ADamagedStoreIsReportedInTheLogAndRecordingGoesOn) {
    const auto db = work.path() / "screenshots" / "recorder.db";
    const std::string log = "screenshots/mervane.log";
    {
        auto first = start({}, log);
        first->sendSignal(SIGTERM);
        ASSERT_TRUE(first->wait(30s));
    }
    sqlite3* filler = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &filler), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(filler,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                           "INSERT INTO screenshots (session_id, captured_at, jpeg_data) SELECT 1, i, "
                           "randomblob(3000) FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(filler);
    std::string bytes = testutil::readFile(db);
    constexpr std::size_t pageSize = 16384;
    ASSERT_GT(bytes.size(), 6 * pageSize);
    bytes.replace(4 * pageSize, 64, 64, 'w');
    testutil::writeFile(db, bytes);

    std::filesystem::remove(work.path() / log);
    auto damaged = start({}, log);
    EXPECT_TRUE(logShows(log, "Datenbank beschaedigt: "));
    expectCleanEnd(*damaged, SIGTERM);
}

TEST_F(Program, ALogFileThatCannotBeOpenedIsSaidOnStandardError) {
    std::filesystem::create_directories(work.path() / "screenshots" / "mervane.log");
    testutil::ChildProcess child(MERVANE_EXE, options({}));
    const std::string said = "log oeffnen: screenshots/mervane.log: nicht nutzbar, Log nur im Speicher\n";
    EXPECT_TRUE(testutil::waitFor([&] { return child.stderrSoFar() == said; }, 30s)) << child.stderrSoFar();
    EXPECT_TRUE(std::filesystem::exists(work.path() / "screenshots" / "recorder.db"));
    expectCleanEnd(child, SIGTERM);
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

    // A search is no second instance: it reads the running recorder's store.
    auto search = run({"-config", "conf/my.yaml", "-search", "nirgends"});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    EXPECT_EQ(search.out + search.err, "");
    auto badSearch = run({"-search"});
    EXPECT_EQ(badSearch.exitCode, 2) << badSearch.err;

    first->sendSignal(SIGTERM);
    auto ended = first->wait(30s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
    EXPECT_EQ(ended->err, "");
    EXPECT_FALSE(std::filesystem::exists(shots / "recorder.db-wal")) << "the store was not closed cleanly";
    EXPECT_EQ(testutil::readFile(work.path() / "conf" / "my.yaml"), configText);
}

TEST_F(Program, InterruptEndsARunNormallyAndTheLockIsFreeAgain) {
    // Twice SIGINT, so the second run finds the lock free; SIGHUP comes when
    // the terminal the program runs in is closed.
    for (int sig : {SIGINT, SIGINT, SIGHUP}) {
        std::filesystem::remove(work.path() / "screenshots" / "mervane.log");
        auto child = start({}, "screenshots/mervane.log");
        expectCleanEnd(*child, sig);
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
        EXPECT_TRUE(logShows(log, "Tray nicht verfuegbar"));
        child->sendSignal(sig);
        // Well within the five seconds the statement would wait for the lock.
        auto ended = child->wait(3s);
        sqlite3_close(holder);
        ASSERT_TRUE(ended) << "signal " << sig;
        EXPECT_EQ(ended->exitCode, 0) << ended->err;
    }
    EXPECT_EQ(storedText(shots / "recorder.db", "PRAGMA integrity_check"), "ok");

    // The next start runs and closes the store cleanly again.
    std::filesystem::remove(work.path() / log);
    auto next = start({}, log);
    // Once its start-up is through, as a user's quit would come.
    EXPECT_TRUE(logShows(log, "Tray nicht verfuegbar"));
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

    // A symlink in the folder's place, or a folder another user made there,
    // is not trusted: nothing is written through it, the log says so, and a
    // lock file in the output folder keeps a second instance off the store.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(tmp.path() / "elsewhere");
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", folder);
    for (bool planted : {false, true}) {
        if (planted) {
            std::filesystem::remove(folder);
            std::filesystem::create_directory(folder);
            ::chmod(folder.c_str(), 0777);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        std::filesystem::remove(work.path() / "screenshots" / "mervane.log");
        auto first = start({}, "screenshots/mervane.log");
        EXPECT_TRUE(logShows("screenshots/mervane.log", "Einzelinstanz-Sperre: " + folder.string()));
        EXPECT_EQ(run({"-bogus"}).exitCode, 2) << "the command line comes before the output folder is known";
        auto second = run({});
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_TRUE(second.err.empty()) << second.err;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "elsewhere"));
        if (planted) {
            EXPECT_TRUE(std::filesystem::is_empty(folder));
        }
    }
}

// Files another user planted, or links, in the places of the output folder
// and its files: the start is refused and nothing of them changes.
TEST_F(Program, FilesOfOthersAndLinksAreRefusedUntouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting files of another user needs root";
    constexpr uid_t nobody = 65534;
    const auto shots = work.path() / "screenshots";
    TempDir outside;
    const auto victim = outside.path() / "bashrc";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string message;
    };
    const Case cases[] = {
        {"a shared folder made by another user",
         [&] {
             std::filesystem::create_directory(shots);
             testutil::writeFile(shots / "recorder.db", "");
             for (const auto& p : {shots, shots / "recorder.db"}) {
                 ::chmod(p.c_str(), 0777);
                 ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
             }
         },
         "screenshots: gehoert einem anderen Benutzer"},
        {"the log as a link",
         [&] {
             std::filesystem::create_directory(shots);
             std::filesystem::create_symlink(victim, shots / "mervane.log");
         },
         "screenshots/mervane.log: ist ein symbolischer Link"},
        {"the store as a link",
         [&] {
             std::filesystem::create_directory(shots);
             std::filesystem::create_symlink(victim, shots / "recorder.db");
         },
         "screenshots/recorder.db: ist ein symbolischer Link"},
        {"a side file of another user",
         [&] {
             std::filesystem::create_directory(shots);
             testutil::writeFile(shots / "recorder.db-wal", "");
             ASSERT_EQ(::chown((shots / "recorder.db-wal").c_str(), nobody, nobody), 0);
         },
         "screenshots/recorder.db-wal: gehoert einem anderen Benutzer"},
        {"an own folder others may write to, without a store",
         [&] {
             std::filesystem::create_directory(shots);
             ::chmod(shots.c_str(), 0777);
         },
         "screenshots: auch fuer andere Benutzer beschreibbar"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(shots);
        testutil::writeFile(victim, "export PATH\n");
        ::chmod(victim.c_str(), 0644);
        c.plant();
        auto r = run({});
        EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(testutil::readFile(victim), "export PATH\n") << c.what;
        EXPECT_EQ(testutil::fileMode(victim), 0644u) << c.what;
        EXPECT_FALSE(std::filesystem::exists(shots / "recorder.db-wal") &&
                     std::filesystem::file_size(shots / "recorder.db-wal") > 0)
            << c.what;
    }
}

// Only a folder that holds the store is tightened, never the working folder
// or one above it, and a sticky or setgid bit stays.
TEST_F(Program, OnlyTheStoresOwnFolderIsTightenedAndItsSpecialBitsStay) {
    auto runOnce = [&](const std::string& config, const std::string& log) {
        testutil::writeFile(work.path() / "c.yaml", config);
        auto child = start({"-config", "c.yaml"}, log);
        expectCleanEnd(*child, SIGTERM);
    };
    ::chmod(work.path().c_str(), 0755);
    runOnce("output_dir: .\n", "mervane.log");
    EXPECT_EQ(testutil::fileMode(work.path()), 0755u) << "the working folder is the user's";
    EXPECT_EQ(testutil::fileMode(work.path() / "recorder.db"), 0600u);

    const auto shared = work.path() / "shared";
    std::filesystem::create_directory(shared);
    runOnce("output_dir: shared\n", "shared/mervane.log");
    ::chmod(shared.c_str(), 03775);
    std::filesystem::remove(shared / "mervane.log");
    runOnce("output_dir: shared\n", "shared/mervane.log");
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 03700u);
}
