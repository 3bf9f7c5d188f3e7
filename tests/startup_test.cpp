#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "core/db.h"
#include "core/logview.h"
#include "support/storedshots.h"
#include "support/testutil.h"

namespace {

Result<CommandLine> parse(std::vector<std::string_view> args) { return parseCommandLine(args); }

}  // namespace

TEST(CommandLine, AcceptsOneOrTwoDashesAndBothValueForms) {
    struct Case {
        std::vector<std::string_view> args;
        std::string configPath;
        std::int64_t interval;
    };
    const Case cases[] = {
        {{}, "config.yaml", 0},
        {{"-config", "a.yaml"}, "a.yaml", 0},
        {{"--config=b=c.yaml"}, "b=c.yaml", 0},
        {{"-interval=5", "--config", "x y.yaml"}, "x y.yaml", 5},
        {{"--interval", "7", "-interval", "+8"}, "config.yaml", 8},
        {{"-interval", "-3"}, "config.yaml", -3},
        {{"-config", "-odd.yaml"}, "-odd.yaml", 0},
        {{"-config", "c.yaml", "--"}, "c.yaml", 0},
    };
    for (const auto& tc : cases) {
        auto cmd = parse(tc.args);
        ASSERT_TRUE(cmd) << cmd.error().msg;
        EXPECT_EQ(cmd->configPath, tc.configPath);
        EXPECT_EQ(cmd->interval, tc.interval);
        EXPECT_FALSE(cmd->help);
    }
    for (auto help : {std::vector<std::string_view>{"-h"}, {"--help"}, {"-config", "x", "-help", "-bogus"}}) {
        auto cmd = parse(help);
        ASSERT_TRUE(cmd);
        EXPECT_TRUE(cmd->help);
    }
}

TEST(CommandLine, SearchTakesItsWordsAndTheWordsAfterIt) {
    auto cmd = parse({"-search", "rechnung", "amt", "-json", "-config", "c.yaml", "juni"});
    ASSERT_TRUE(cmd) << cmd.error().msg;
    EXPECT_EQ(cmd->search, "rechnung amt juni");
    EXPECT_TRUE(cmd->json);
    EXPECT_EQ(cmd->configPath, "c.yaml");
    EXPECT_EQ(parse({"--search=-x"})->search, "-x");
    EXPECT_FALSE(parse({})->search);
    EXPECT_TRUE(asksForSearch(std::vector<std::string_view>{"--search=x", "-bogus"}));
    EXPECT_FALSE(asksForSearch(std::vector<std::string_view>{"-searchx", "search"}));
    for (auto bad : {std::vector<std::string_view>{"-json"}, {"-search", ""}, {"-json=1", "-search", "x"}, {"x", "-search", "y"}})
        EXPECT_FALSE(parse(bad)) << bad[0];
}

TEST(CommandLine, RejectsUnknownOptionsMissingValuesAndBadNumbers) {
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"-bogus"}, "unbekannte Option: -bogus"},
        {{"--configx=1"}, "unbekannte Option: -configx"},
        {{"---config", "x"}, "unbekannte Option: --config"},
        {{"-config"}, "Option braucht einen Wert: -config"},
        {{"-interval", "abc"}, "keine ganze Zahl"},
        {{"-interval", "5s"}, "keine ganze Zahl"},
        {{"-interval="}, "keine ganze Zahl"},
        {{"-interval", "1.5"}, "keine ganze Zahl"},
        {{"-interval", "99999999999999999999"}, "ausserhalb des Wertebereichs"},
        {{"stray"}, "unerwartetes Argument: stray"},
        {{"-"}, "unerwartetes Argument: -"},
        {{"--", "stray"}, "unerwartetes Argument: stray"},
        {{"-interval", "x", "-h"}, "keine ganze Zahl"},
    };
    for (const auto& [args, want] : cases) {
        auto cmd = parse(args);
        ASSERT_FALSE(cmd) << want;
        EXPECT_NE(cmd.error().msg.find(want), std::string::npos) << cmd.error().msg;
    }
}

TEST(Startup, MissingConfigGivesDefaultsOtherErrorsPassThrough) {
    testutil::TempDir dir;
    auto missing = loadStartupConfig(dir.file("absent/config.yaml"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, defaultConfig());
    EXPECT_FALSE(loadStartupConfig(dir.path().string()));
}

TEST(Startup, FailureLinesStayOneLine) {
    EXPECT_EQ(failureLine("config laden", Error{"open a\nb: Is a directory\r"}),
              "config laden: open a\\nb: Is a directory\\r\n");
    EXPECT_EQ(failureLine("datenbank oeffnen", Error{"disk full"}), "datenbank oeffnen: disk full\n");

    // A long path keeps its head and tail, never cutting a character, and
    // the reason after it stays whole.
    const std::string path = "/" + std::string(63, 'a') + "\u00e4" + std::string(5000, 'm') + "\u00f6" + std::string(69, 'z');
    EXPECT_EQ(failureLine("config laden", Error{"open " + path + ": File name too long"}),
              "config laden: open /" + std::string(63, 'a') + "..." + std::string(69, 'z') + ": File name too long\n");
    EXPECT_EQ(shortenedMessage(std::string(160, 'x') + ": " + std::string(161, 'y')),
              std::string(160, 'x') + ": " + std::string(70, 'y') + "..." + std::string(70, 'y'));
}

TEST(Startup, IntervalOptionOverridesAndTooSmallIntervalsBecomeOneSecond) {
    struct Case {
        std::int64_t fromFile, option, want;
    };
    const Case cases[] = {{2, 0, 2}, {2, 5, 5}, {2, -3, 2}, {0, 0, 1}, {-7, 0, 1}, {-7, 4, 4}};
    for (auto [fromFile, option, want] : cases) {
        Config cfg = defaultConfig();
        cfg.IntervalSeconds = fromFile;
        EXPECT_EQ(effectiveConfig(cfg, option).IntervalSeconds, want) << fromFile << " " << option;
    }
}

TEST(Startup, RetentionRunsOnlyForPositiveDaysAndLogsFailures) {
    std::vector<std::int64_t> calls;
    auto failing = [&](std::int64_t days) -> Result<std::int64_t> {
        calls.push_back(days);
        return fail("sql: database is locked");
    };
    logClear();
    for (std::int64_t days : {0, -1, 14}) {
        Config cfg = defaultConfig();
        cfg.RetentionDays = days;
        appConfig.set(cfg);
        retentionPass(failing);
    }
    appConfig.set(defaultConfig());
    EXPECT_EQ(calls, std::vector<std::int64_t>{14});
    auto entries = logEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg, "Retention-Cleanup: sql: database is locked");
    logClear();
}

TEST(Startup, ConfigReplacementNeverShowsAHalfWrittenRecord) {
    // Writers keep every field equal to one number; a reader that ever sees
    // two different numbers in one snapshot saw a replacement half done.
    auto uniform = [](std::int64_t n) {
        Config c = defaultConfig();
        c.IntervalSeconds = c.JpegQuality = c.RetentionDays = n;
        c.OutputDir = std::string(64, static_cast<char>('a' + n % 26));
        c.Monitors.assign(8, n);
        return c;
    };
    SharedConfig shared;
    shared.set(uniform(0));
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                auto snap = shared.get();
                if (*snap != uniform(snap->IntervalSeconds)) ++torn;
            }
        });
    for (std::int64_t n = 1; n <= 2000; ++n) shared.set(uniform(n));
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(shared.get()->IntervalSeconds, 2000);
}

TEST(IntegrityPass, LogsDamageAndWhatKeptTheCheckFromRunning) {
    logClear();
    integrityPass([] { return Result<std::string>(""); });
    EXPECT_TRUE(logEntriesSnapshot().empty());
    integrityPass([] { return Result<std::string>("Page 6: btreeInitPage() returns error code 11"); });
    integrityPass([] { return Result<std::string>(fail("unable to open database file")); });
    const auto entries = logEntriesSnapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].msg, "Datenbank beschaedigt: Page 6: btreeInitPage() returns error code 11");
    EXPECT_EQ(entries[1].msg, "Datenbankpruefung nicht moeglich: unable to open database file");
}

TEST(StartupHousekeeping, EmptiesEarlierSessionsAndCompactsWhatADeletionLeftFree) {
    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    for (int run = 0; run < 3; ++run) ASSERT_TRUE(dbNewSession("leer" + std::to_string(run)));
    auto full = dbNewSession("voll");
    ASSERT_TRUE(full);
    const auto image = testutil::randomBytes(1 << 20, 3);
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(dbInsert(*full, TimePoint(std::chrono::milliseconds(i)), "", "", 1, 1, 1, image));
    ASSERT_TRUE(dbInsert(*full, TimePoint(std::chrono::milliseconds(100)), "", "", 1, 1, 1, image));
    dbSetCurrentSession(0);
    closeDB();
    // The deletion of a run that ended before its compaction.
    const auto file = dir.path() / "recorder.db";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DELETE FROM screenshots WHERE captured_at < 100", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    const auto sizeBefore = std::filesystem::file_size(file);

    ASSERT_TRUE(openDB(dir.path().string()));
    logClear();
    startupHousekeeping();
    const auto entries = logEntriesSnapshot();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().msg, "Datenbank komprimiert (VACUUM)");
    closeDB();
    EXPECT_LT(std::filesystem::file_size(file) * 10, sizeBefore);
    EXPECT_EQ(storedText(file, "SELECT group_concat(name) FROM sessions"), "voll");
}
