#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "core/db.h"
#include "core/logview.h"
#include "support/testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TimePoint atMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

std::int64_t daysAgoMillis(int days) {
    return unixMillis(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
}

// A second connection of the test's own, to look at the file the way any
// other tool would.
class RawDB {
public:
    explicit RawDB(const fs::path& file) { sqlite3_open(file.string().c_str(), &db_); }
    ~RawDB() { sqlite3_close(db_); }
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    std::int64_t integer(const std::string& sql, int col = 0) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
        std::int64_t value = sqlite3_column_int64(stmt, col);
        sqlite3_finalize(stmt);
        return value;
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql;
        auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        std::string value = chars ? chars : "";
        sqlite3_finalize(stmt);
        return value;
    }
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    // The totals as the statement itself computes them, without any cache.
    DBTotals totals() {
        const std::string sql = "SELECT COUNT(*), COALESCE(SUM(LENGTH(jpeg_data)), 0) FROM screenshots";
        return {integer(sql, 0), integer(sql, 1)};
    }

private:
    sqlite3* db_ = nullptr;
};

std::vector<std::string> lastLogMessages(std::size_t n) {
    auto entries = logEntriesSnapshot();
    std::vector<std::string> msgs;
    for (auto it = entries.size() > n ? entries.end() - n : entries.begin(); it != entries.end(); ++it)
        msgs.push_back(it->msg);
    return msgs;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(dir_.string()));
        logClear();
    }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }

    fs::path dbFile() const { return dir_ / "recorder.db"; }

    // A session as some earlier capture run left it: not the current one.
    std::int64_t pastSession(const std::string& name) {
        auto id = dbNewSession(name);
        EXPECT_TRUE(id) << id.error().msg;
        dbSetCurrentSession(0);
        return id.value_or(0);
    }

    void insert(std::int64_t session, std::int64_t ms, std::string_view title = "",
                std::string_view process = "", std::vector<unsigned char> jpeg = {1, 2, 3}) {
        auto done = dbInsert(session, atMillis(ms), title, process, 1, 640, 480, jpeg);
        ASSERT_TRUE(done) << done.error().msg;
    }

    static std::vector<std::int64_t> ids(const Result<std::vector<DBScreenshot>>& shots) {
        EXPECT_TRUE(shots) << shots.error().msg;
        std::vector<std::int64_t> out;
        for (const auto& s : shots.value_or(std::vector<DBScreenshot>{})) out.push_back(s.ID);
        return out;
    }
    static std::vector<std::int64_t> sortedIDs(const Result<std::vector<DBScreenshot>>& shots) {
        auto out = ids(shots);
        std::sort(out.begin(), out.end());
        return out;
    }

    testutil::TempDir tmp_;
    const fs::path& dir_ = tmp_.path();
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(Store, OpenCreatesPrivateFoldersAndFilesWithTheSchema) {
    closeDB();
    fs::path nested = dir_ / "a" / "b";
    ASSERT_TRUE(openDB(nested.string()));
    auto session = dbNewSession("s");
    ASSERT_TRUE(session);
    insert(*session, 1);

    EXPECT_EQ(testutil::fileMode(dir_ / "a"), 0700u);
    EXPECT_EQ(testutil::fileMode(nested), 0700u);
    EXPECT_EQ(testutil::fileMode(nested / "recorder.db"), 0600u);
    // SQLite makes the side files. On Windows they take the rights the folder
    // passes on, which Wine, keeping rights as permission bits, does not.
    if (testutil::hasPermissionBits()) {
        for (const char* name : {"recorder.db-wal", "recorder.db-shm"})
            EXPECT_EQ(testutil::fileMode(nested / name), 0600u) << name;
    }

    RawDB raw(nested / "recorder.db");
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    for (const char* name : {"sessions", "screenshots", "idx_ss_time"})
        EXPECT_EQ(raw.integer(std::string("SELECT COUNT(*) FROM sqlite_schema WHERE name = '") + name + "'"), 1)
            << name;
}

TEST_F(Store, ReopeningKeepsRowsAndSchemaCreationIsRepeatable) {
    insert(pastSession("s"), 5);
    RawDB raw(dbFile());
    auto schemaRows = raw.integer("SELECT COUNT(*) FROM sqlite_schema");
    ASSERT_TRUE(dbInitSchema());
    closeDB();
    ASSERT_TRUE(openDB(dir_.string()));
    EXPECT_EQ(ids(dbList()).size(), 1u);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_schema"), schemaRows);
}

TEST_F(Store, OpenRefusesAFileThatIsNoDatabaseAndLeavesItUntouched) {
    closeDB();
    testutil::TempDir otherDir;
    const fs::path& other = otherDir.path();
    const std::string content(5000, 'x');
    testutil::writeFile(other / "recorder.db", content);

    auto opened = openDB(other.string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().msg, "file is not a database");
    EXPECT_EQ(testutil::readFile(other / "recorder.db"), content);
    EXPECT_FALSE(fs::exists(other / "recorder.db-wal"));
    EXPECT_FALSE(dbList()) << "no connection may stay open";
}

TEST_F(Store, OpenFailsWhenTheFolderCannotBeCreated) {
    closeDB();
    testutil::writeFile(dir_ / "plain", "a file, not a folder");
    auto opened = openDB((dir_ / "plain" / "sub").string());
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().msg.find("plain"), std::string::npos) << opened.error().msg;
}

TEST_F(Store, OpenRefusesAnEmptyFolderNameAndRemovesTheFoldersOfAFailedStart) {
    closeDB();
    auto empty = openDB("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().msg, "kein Ausgabeordner angegeben (output_dir ist leer)");

    // Far too deep for a path: the levels made before the failure go again.
    std::string deep = (dir_ / "tief").string();
    for (int level = 0; level < 3000; ++level) deep += "/d";
    auto opened = openDB(deep);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, std::errc::filename_too_long) << opened.error().msg;
    EXPECT_FALSE(fs::exists(dir_ / "tief"));
    EXPECT_TRUE(fs::exists(dbFile())) << "what existed before stays";
}

TEST_F(Store, OpenTakesGroupAndOthersRightsFromWhatAnOlderRunLeft) {
    // Another connection keeps the side files in place after our close.
    RawDB other(dbFile());
    EXPECT_EQ(other.integer("SELECT COUNT(*) FROM sessions"), 0);
    closeDB();
    ASSERT_TRUE(fs::exists(dir_ / "recorder.db-wal"));
    fs::permissions(dir_, fs::perms(0755));
    for (const char* name : {"recorder.db", "recorder.db-wal", "recorder.db-shm"})
        fs::permissions(dir_ / name, fs::perms(0644));

    ASSERT_TRUE(openDB(dir_.string()));
    EXPECT_EQ(testutil::fileMode(dir_), 0700u);
    for (const char* name : {"recorder.db", "recorder.db-wal", "recorder.db-shm"})
        EXPECT_EQ(testutil::fileMode(dir_ / name), 0600u) << name;
}

TEST_F(Store, OpenWaitsForAShortLockOfAnotherProgram) {
    closeDB();
    // A tool that holds the whole file for a moment, as a backup might.
    auto holder = std::make_unique<RawDB>(dbFile());
    holder->exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;");
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        holder.reset();
    });
    auto opened = openDB(dir_.string());
    release.join();
    EXPECT_TRUE(opened) << opened.error().msg;
}

TEST_F(Store, OpenRefusesAReadOnlyDatabaseAndLeavesItUntouched) {
    // Without permission bits the read-only flag stands in for them, which
    // Wine, run by root as in CI, does not enforce.
    if (!testutil::hasPermissionBits()) GTEST_SKIP() << "read-only flag not enforced here";
    insert(pastSession("s"), 5);
    closeDB();
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dbFile(), fs::perms(0444));
    const std::string before = testutil::readFile(dbFile());

    int status = testutil::runUnprivileged([&] {
        auto opened = openDB(dir_.string());
        return !opened && opened.error().msg == "attempt to write a readonly database" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testutil::readFile(dbFile()), before);
}

TEST_F(Store, EveryCallFailsCleanlyOnceClosed) {
    auto session = pastSession("s");
    closeDB();
    closeDB();
    EXPECT_FALSE(dbNewSession("t"));
    EXPECT_FALSE(dbInsert(session, atMillis(1), "", "", 1, 1, 1, std::vector<unsigned char>{1}));
    EXPECT_FALSE(dbList());
    EXPECT_FALSE(dbListFiltered("x"));
    EXPECT_FALSE(dbLoadJPEG(1));
    EXPECT_FALSE(dbStats());
    EXPECT_FALSE(dbProcessStats(atMillis(0)));
    EXPECT_FALSE(dbCountRange(0, 1));
    EXPECT_FALSE(dbCleanup(1));
    EXPECT_FALSE(dbDeleteRange(0, 1));
    EXPECT_FALSE(dbVacuum());
    EXPECT_FALSE(dbInitSchema());
    dbMaybeVacuum();
    ASSERT_TRUE(openDB(dir_.string()));
    EXPECT_TRUE(dbStats());
}

TEST_F(Store, CloseBreaksOffAStatementThatWaitsAndLeavesTheStoreIntact) {
    auto s = pastSession("s");
    insert(s, 1);
    // Another program holds the write lock, so the deletion waits inside
    // its statement, as long as a compaction would run.
    RawDB holder(dbFile());
    holder.exec("BEGIN IMMEDIATE");
    std::atomic<bool> started = false;
    Result<std::int64_t> deleted = 0;
    std::thread deleting([&] {
        started = true;
        deleted = dbDeleteRange(0, 10);
    });
    ASSERT_TRUE(testutil::waitFor([&] { return started.load(); }, 10s));
    const auto before = std::chrono::steady_clock::now();
    closeDB();
    // Well below the five seconds the statement would wait for the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
    deleting.join();
    EXPECT_FALSE(deleted);
    holder.exec("COMMIT");

    EXPECT_EQ(RawDB(dbFile()).text("PRAGMA integrity_check"), "ok");
    ASSERT_TRUE(openDB(dir_.string()));
    EXPECT_EQ(ids(dbList()).size(), 1u);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(Store, ASessionNameTakenAlreadyGetsTheNextNumberAndANewSessionBecomesCurrent) {
    // Starts within one second: the name form stays, numbered from 2.
    std::vector<std::int64_t> sessions;
    for (int i = 0; i < 3; ++i) {
        auto id = dbNewSession("2024-03-05_14-07-09");
        ASSERT_TRUE(id) << id.error().msg;
        sessions.push_back(*id);
    }
    auto other = dbNewSession("2024-03-05_14-07-09_2x");
    ASSERT_TRUE(other);

    RawDB raw(dbFile());
    EXPECT_EQ(raw.text("SELECT group_concat(name, ' ') FROM (SELECT name FROM sessions ORDER BY id)"),
              "2024-03-05_14-07-09 2024-03-05_14-07-09_2 2024-03-05_14-07-09_3 2024-03-05_14-07-09_2x");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    EXPECT_NEAR(raw.integer("SELECT MIN(started_at) FROM sessions"), now, 5);

    // The newest session is current: the clean-up spares it.
    insert(pastSession("old"), daysAgoMillis(40));
    dbSetCurrentSession(sessions.back());
    ASSERT_TRUE(dbCleanup(30));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(raw.integer("SELECT id FROM sessions"), sessions.back());
}

TEST_F(Store, InsertStoresMillisecondsAndEmptyTextsAsTexts) {
    auto session = pastSession("s");
    // 0.123456789 s after the epoch: the sub-millisecond part is dropped.
    auto done = dbInsert(session, TimePoint(std::chrono::nanoseconds(123'456'789)), "", "", 2, 1920, 1080,
                         std::vector<unsigned char>{});
    ASSERT_TRUE(done) << done.error().msg;

    RawDB raw(dbFile());
    EXPECT_EQ(raw.integer("SELECT captured_at FROM screenshots"), 123);
    EXPECT_EQ(raw.text("SELECT typeof(window_title) || typeof(process_name) || typeof(jpeg_data) FROM screenshots"),
              "texttextblob");
    EXPECT_EQ(raw.integer("SELECT monitor_count * 10000000 + width * 1000 + height FROM screenshots"),
              2 * 10000000 + 1920 * 1000 + 1080);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(Store, ListingReadsEveryFieldInCaptureOrderAndSkipsOrphans) {
    EXPECT_TRUE(ids(dbList()).empty());
    auto session = pastSession("2024-03-05_14-07-09");
    insert(session, 999, "Title", "app.exe");
    insert(session, -1);
    insert(session + 100, 500);  // its session row does not exist

    auto shots = dbList();
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 2u);
    const DBScreenshot& early = (*shots)[0];
    const DBScreenshot& late = (*shots)[1];
    EXPECT_EQ(early.CapturedAt, atMillis(-1));
    EXPECT_EQ(late.CapturedAt, atMillis(999));
    EXPECT_EQ(late.SessionName, "2024-03-05_14-07-09");
    EXPECT_EQ(late.WindowTitle, "Title");
    EXPECT_EQ(late.ProcessName, "app.exe");
    EXPECT_EQ(late.MonitorCount, 1);
    EXPECT_EQ(late.Width, 640);
    EXPECT_EQ(late.Height, 480);
    EXPECT_TRUE(ids(dbListFiltered("%")) == ids(dbList()));
    EXPECT_TRUE(ids(dbListFiltered("")) == ids(dbList()));
}

TEST_F(Store, ListingFailsOnAColumnThatCannotBeRead) {
    insert(pastSession("s"), 1);
    RawDB raw(dbFile());
    raw.exec("UPDATE screenshots SET width = 'wide'");
    auto shots = dbList();
    ASSERT_FALSE(shots);
    EXPECT_NE(shots.error().msg.find("width"), std::string::npos) << shots.error().msg;
}

TEST_F(Store, FilterMatchesTitleOrProcessWithPlainLikeSemantics) {
    auto s = pastSession("s");
    struct Row {
        const char* title;
        const char* process;
    };
    const std::vector<Row> rows = {
        {"Mozilla FIREFOX", "firefox.exe"},  // 1
        {"Übersicht", "explorer.exe"},       // 2
        {"übersicht", "notepad.exe"},        // 3
        {"abc", "x"},                        // 4
        {"a--c", "y"},                       // 5
        {"100% fertig", "z"},                // 6
        {"", "Code.exe"},                    // 7
        {"it's \"quoted\"; DROP TABLE screenshots; --", ""},  // 8
        {"\xff\xfe raw bytes", ""},          // 9
    };
    for (std::size_t i = 0; i < rows.size(); ++i) insert(s, static_cast<std::int64_t>(i), rows[i].title, rows[i].process);
    auto all = ids(dbList());
    ASSERT_EQ(all.size(), rows.size());
    auto idsOf = [&](std::initializer_list<int> rowNumbers) {
        std::vector<std::int64_t> out;
        for (int n : rowNumbers) out.push_back(all[n - 1]);
        return out;
    };

    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"firefox", idsOf({1})},          // ASCII letters ignore case, title and process
        {"FIREFOX.EXE", idsOf({1})},      // process only
        {"mozilla", idsOf({1})},          // title only
        {"übersicht", idsOf({3})},        // umlauts match exactly
        {"Ü", idsOf({2})},
        {"a_c", idsOf({4})},              // underscore is one character
        {"a%c", idsOf({4, 5, 8})},        // percent is any run (8: "TABLE sc")
        {"100%", idsOf({6})},
        {"code", idsOf({7})},
        {"'; DROP TABLE", {}},            // a quote is data
        {"\"; DROP TABLE screenshots; --", idsOf({8})},
        {"it's", idsOf({8})},
        {"\"quoted\"", idsOf({8})},
        {"\xff\xfe", idsOf({9})},
        {"no such thing", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(sortedIDs(dbListFiltered(query)), expected) << query;
    EXPECT_EQ(ids(dbList()).size(), rows.size()) << "the table is still there";
}

TEST_F(Store, HugeAndOddTextsAreStoredAsData) {
    auto s = pastSession("s");
    const std::string huge(1 << 20, 'h');
    const std::string withNul("a\0b", 3);
    insert(s, 1, huge, withNul);
    auto shots = dbList();
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].WindowTitle, huge);
    EXPECT_EQ((*shots)[0].ProcessName, withNul);
    EXPECT_EQ(ids(dbListFiltered("hhh")).size(), 1u);
    // A search text far beyond what LIKE accepts is an error, not a crash.
    EXPECT_FALSE(dbListFiltered(std::string(200000, 'q')));
}

TEST_F(Store, LoadJPEGGivesTheBytesOrTheNoRowsError) {
    auto s = pastSession("s");
    std::vector<unsigned char> bytes(100000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    insert(s, 1, "", "", bytes);
    auto id = ids(dbList()).at(0);

    auto loaded = dbLoadJPEG(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, bytes);
    ASSERT_TRUE(dbDeleteRange(1, 1));
    auto missing = dbLoadJPEG(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().msg, "sql: no rows in result set");
}

// ---------------------------------------------------------------------------
// Aggregates

TEST_F(Store, CountRangeHasInclusiveBounds) {
    auto s = pastSession("s");
    EXPECT_EQ(dbCountRange(0, 100)->count, 0);
    insert(s, 10, "", "", std::vector<unsigned char>(10));
    insert(s, 20, "", "", std::vector<unsigned char>(20));
    insert(s, 30, "", "", std::vector<unsigned char>(30));
    struct Case {
        std::int64_t from, to, count, bytes;
    };
    for (auto c : std::vector<Case>{{10, 30, 3, 60}, {11, 29, 1, 20}, {20, 20, 1, 20}, {30, 10, 0, 0}, {31, 99, 0, 0}}) {
        auto range = dbCountRange(c.from, c.to);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->count, c.count) << c.from << ".." << c.to;
        EXPECT_EQ(range->bytes, c.bytes) << c.from << ".." << c.to;
    }
}

TEST_F(Store, ProcessStatsGroupExactlyAfterTheCutoffAndKeepTheLargest30) {
    auto s = pastSession("s");
    EXPECT_TRUE(dbProcessStats(TimePoint::min())->empty());
    insert(s, 1000, "", "early.exe");  // exactly at the cutoff: not counted
    insert(s, 1001, "", "");
    insert(s, 1002, "", "");
    insert(s, 1003, "", "App.exe");
    insert(s, 1004, "", "app.exe");
    // 30 names with 3 screenshots each crowd out the smaller groups.
    for (int name = 0; name < 30; ++name)
        for (int k = 0; k < 3; ++k) insert(s, 2000 + name * 10 + k, "", "p" + std::to_string(name));

    auto top = dbProcessStats(atMillis(1000));
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 30u);
    for (const auto& stat : *top) EXPECT_EQ(stat.Count, 3) << stat.ProcessName;

    RawDB raw(dbFile());
    raw.exec("DELETE FROM screenshots WHERE process_name LIKE 'p%'");
    auto rest = dbProcessStats(atMillis(1000));
    ASSERT_TRUE(rest);
    std::map<std::string, std::int64_t> counts;
    for (const auto& stat : *rest) counts[stat.ProcessName] = stat.Count;
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"", 2}, {"App.exe", 1}, {"app.exe", 1}}));
    EXPECT_EQ(rest->front().ProcessName, "");
    EXPECT_EQ(dbProcessStats(TimePoint::min())->size(), 4u);
}

// The totals are kept between calls; they must always equal what the
// statement gives on the file, whatever changed it.
TEST_F(Store, StatsAlwaysEqualTheStatementOverEveryChange) {
    RawDB raw(dbFile());
    auto check = [&](const char* step) {
        auto stats = dbStats();
        ASSERT_TRUE(stats) << step;
        auto truth = raw.totals();
        EXPECT_EQ(stats->count, truth.count) << step;
        EXPECT_EQ(stats->bytes, truth.bytes) << step;
    };
    check("empty");
    EXPECT_EQ(dbStats()->bytes, 0);
    auto s = pastSession("s");
    insert(s, daysAgoMillis(40), "", "", std::vector<unsigned char>(1000));
    check("one insert");
    for (int i = 0; i < 5; ++i) insert(s, 100 + i, "", "", std::vector<unsigned char>(100 + i));
    insert(s, daysAgoMillis(1), "", "", {});
    check("more inserts");
    ASSERT_TRUE(dbDeleteRange(101, 102));
    check("range delete");
    ASSERT_TRUE(dbDeleteRange(500, 400));
    check("empty range delete");
    ASSERT_TRUE(dbCleanup(30));
    check("retention");
    raw.exec("INSERT INTO screenshots (session_id, captured_at, jpeg_data) VALUES (1, 7, x'0102')");
    check("insert by another connection");
    raw.exec("DELETE FROM screenshots WHERE captured_at = 7");
    check("delete by another connection");
    raw.exec("CREATE TRIGGER refuse AFTER INSERT ON screenshots WHEN NEW.captured_at = 13 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    check("trigger added");
    EXPECT_FALSE(dbInsert(s, atMillis(13), "", "", 1, 1, 1, std::vector<unsigned char>(50)));
    check("failed insert");
    closeDB();
    ASSERT_TRUE(openDB(dir_.string()));
    check("reopened");
    ASSERT_TRUE(dbVacuum());
    check("vacuum");
}

// ---------------------------------------------------------------------------
// Deleting and compacting

TEST_F(Store, RetentionDeletesOldScreenshotsAndEmptySessionsButTheCurrentOne) {
    auto oldOnly = pastSession("old");
    auto mixed = pastSession("mixed");
    insert(oldOnly, daysAgoMillis(31));
    insert(mixed, daysAgoMillis(31));
    insert(mixed, daysAgoMillis(29));
    auto current = dbNewSession("current");  // nothing stored yet
    ASSERT_TRUE(current);

    auto deleted = dbCleanup(30);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(lastLogMessages(1), std::vector<std::string>{"Retention: 2 Screenshots geloescht (aelter als 30 Tage)"});
    RawDB raw(dbFile());
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM screenshots"), 1);
    EXPECT_EQ(raw.text("SELECT group_concat(name) FROM (SELECT name FROM sessions ORDER BY id)"), "mixed,current");

    logClear();
    EXPECT_EQ(dbCleanup(30).value_or(-1), 0);
    EXPECT_EQ(dbCleanup(0).value_or(-1), 0) << "0 days keeps everything";
    EXPECT_TRUE(logEntriesSnapshot().empty());

    dbSetCurrentSession(0);
    ASSERT_TRUE(dbDeleteRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions"), 0) << "no capture loop: every empty session goes";
}

TEST_F(Store, DeleteRangeRemovesExactlyTheClosedRange) {
    auto s = pastSession("s");
    for (std::int64_t ms : {10, 20, 20, 30}) insert(s, ms);

    EXPECT_EQ(dbDeleteRange(30, 20).value_or(-1), 0);
    EXPECT_TRUE(logEntriesSnapshot().empty());
    EXPECT_EQ(dbDeleteRange(20, 20).value_or(-1), 2);
    EXPECT_EQ(lastLogMessages(1), std::vector<std::string>{"Manuell geloescht: 2 Screenshots im gewaehlten Bereich"});
    RawDB raw(dbFile());
    EXPECT_EQ(raw.text("SELECT group_concat(captured_at) FROM (SELECT captured_at FROM screenshots ORDER BY 1)"),
              "10,30");
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions"), 1) << "the session still has screenshots";
}

TEST(Compaction, NeedsBoth64MiBAndAFifthOfTheFileFree) {
    constexpr std::int64_t page = 4096, mib = (1 << 20) / page;
    struct Case {
        std::int64_t pages, freePages;
        std::optional<std::int64_t> percent;
    };
    for (auto c : std::vector<Case>{{100 * mib, 30 * mib, std::nullopt},
                                    {400 * mib, 70 * mib, std::nullopt},
                                    {300 * mib, 70 * mib, 23},
                                    {320 * mib, 64 * mib, 20},
                                    {320 * mib, 64 * mib - 1, std::nullopt},
                                    {0, 0, std::nullopt}})
        EXPECT_EQ(compactionPercent(c.pages, c.freePages, page), c.percent) << c.pages << "/" << c.freePages;
}

TEST_F(Store, VacuumCompactsAndDeletedImagesLeaveNoTraceInTheFile) {
    auto s = pastSession("s");
    ASSERT_TRUE(dbVacuum()) << "nothing to free still succeeds";
    EXPECT_EQ(lastLogMessages(1), std::vector<std::string>{"Datenbank komprimiert (VACUUM)"});

    const std::string marker = "SECRET-SCREEN-CONTENT-";
    std::vector<unsigned char> secret;
    for (int i = 0; i < 2000; ++i) secret.insert(secret.end(), marker.begin(), marker.end());
    auto onDisk = [&] {
        return testutil::readFile(dbFile()).find(marker) != std::string::npos ||
               testutil::readFile(dir_ / "recorder.db-wal").find(marker) != std::string::npos;
    };
    insert(s, 1, "", "", secret);
    insert(s, 2, "", "", std::vector<unsigned char>(5000, 'k'));
    ASSERT_TRUE(onDisk());

    // Neither the file nor its log keeps the image once it is deleted: its
    // pages are handed back, not left free.
    ASSERT_EQ(dbDeleteRange(1, 1).value_or(0), 1);
    EXPECT_EQ(RawDB(dbFile()).integer("PRAGMA freelist_count"), 0);
    EXPECT_FALSE(onDisk());
    closeDB();
    EXPECT_FALSE(onDisk());

    ASSERT_TRUE(openDB(dir_.string()));
    ASSERT_TRUE(dbVacuum());
    EXPECT_EQ(RawDB(dbFile()).integer("PRAGMA freelist_count"), 0);
    EXPECT_EQ(ids(dbList()).size(), 1u);
}

// The compaction rule on a real file: once a deletion frees more than
// 64 MiB and a fifth of the file, the store compacts itself and logs the
// share it found free, after the retention message but before the message
// of a manual deletion.
TEST_F(Store, ADeletionThatFreesEnoughCompactsTheFileInTheLogOrderOfItsCaller) {
    auto s = pastSession("s");
    insert(s, daysAgoMillis(1));  // stays
    const auto image = testutil::randomBytes(1 << 20, 7);
    constexpr int imageCount = 70;
    auto fill = [&](std::int64_t fromMs) {
        for (int i = 0; i < imageCount; ++i) insert(s, fromMs + i, "", "", image);
    };
    auto pageCount = [&] { return RawDB(dbFile()).integer("PRAGMA page_count"); };
    auto vacuumPercent = [](const std::string& msg) {
        int percent = -1;
        std::sscanf(msg.c_str(), "Vacuum: %d%% der Datenbank frei, komprimiere...", &percent);
        return percent;
    };
    // Nearly all of the file was freed; what stays after compaction is the
    // part that was in use.
    auto expectCompacted = [&](std::int64_t pagesBefore, const std::string& vacuumLine) {
        const std::int64_t pagesAfter = pageCount();
        EXPECT_EQ(RawDB(dbFile()).integer("PRAGMA freelist_count"), 0);
        EXPECT_LT(pagesAfter * 10, pagesBefore);
        EXPECT_NEAR(vacuumPercent(vacuumLine), (pagesBefore - pagesAfter) * 100 / pagesBefore, 2) << vacuumLine;
        EXPECT_EQ(ids(dbList()).size(), 1u);
    };

    fill(daysAgoMillis(40));
    std::int64_t pages = pageCount();
    ASSERT_EQ(dbCleanup(30).value_or(0), imageCount);
    auto msgs = lastLogMessages(3);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], "Retention: 70 Screenshots geloescht (aelter als 30 Tage)");
    EXPECT_EQ(msgs[2], "Datenbank komprimiert (VACUUM)");
    expectCompacted(pages, msgs[1]);

    logClear();
    fill(1000);
    pages = pageCount();
    ASSERT_EQ(dbDeleteRange(1000, 1000 + imageCount - 1).value_or(0), imageCount);
    msgs = lastLogMessages(3);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1], "Datenbank komprimiert (VACUUM)");
    EXPECT_EQ(msgs[2], "Manuell geloescht: 70 Screenshots im gewaehlten Bereich");
    expectCompacted(pages, msgs[0]);
}

TEST_F(Store, StorageLimitDeletesOldestFirstDownTo95PercentAndKeepsTotalsTrue) {
    RawDB raw(dbFile());
    auto s = pastSession("s");
    // Oldest first by capture time, whatever the insert order; 1000 bytes each.
    const std::string marker = "OLDEST-SCREEN-";
    std::vector<unsigned char> secret(1000, 'x');
    std::copy(marker.begin(), marker.end(), secret.begin());
    for (int i = 19; i >= 1; --i) insert(s, 1000 + i, "", "", std::vector<unsigned char>(1000, 'a'));
    insert(s, 1000, "", "", secret);
    ASSERT_TRUE(dbStats());  // totals cached from here on

    EXPECT_EQ(dbEnforceStorageLimit(20000).value_or(-1), 0) << "exactly at the limit";
    EXPECT_EQ(dbEnforceStorageLimit(0).value_or(-1), 0) << "no limit";
    EXPECT_EQ(raw.totals().count, 20);

    // 20 000 bytes against a limit of 10 000: down to at most 9 500, so 11
    // go, oldest first; the one stored last (captured at 1000) is spared.
    logClear();
    auto deleted = dbEnforceStorageLimit(10000);
    ASSERT_TRUE(deleted) << deleted.error().msg;
    EXPECT_EQ(*deleted, 11);
    EXPECT_EQ(lastLogMessages(1), std::vector<std::string>{"Speicherlimit: 11 alte Screenshots geloescht"});
    EXPECT_EQ(raw.integer("SELECT MIN(captured_at) FROM screenshots WHERE captured_at > 1000"), 1012);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM screenshots WHERE captured_at = 1000"), 1);
    auto truth = raw.totals();
    EXPECT_LE(truth.bytes, 9500);
    auto stats = dbStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, truth.count);
    EXPECT_EQ(stats->bytes, truth.bytes);

    // The newest alone over the limit: everything else goes, it stays.
    insert(s, 5000, "", "", std::vector<unsigned char>(3000, 'n'));
    EXPECT_EQ(dbEnforceStorageLimit(2000).value_or(-1), truth.count);
    EXPECT_EQ(raw.integer("SELECT captured_at FROM screenshots"), 5000);
    EXPECT_EQ(dbStats()->bytes, raw.totals().bytes);

    // Deleted images are gone from the file and its log.
    closeDB();
    EXPECT_EQ(testutil::readFile(dbFile()).find(marker), std::string::npos);
    EXPECT_EQ(testutil::readFile(dir_ / "recorder.db-wal").find(marker), std::string::npos);
}

TEST(RetentionCutoff, KeepsTheClockTimeAcrossDaylightSavingChanges) {
    testutil::ScopedTimeZone zone(testutil::centralEuropeTz);
    // 2024-04-01 12:00:00.250 CEST; 30 days earlier is 2024-03-02 12:00:00.250 CET.
    TimePoint now = atMillis(1711965600250);
    std::int64_t cutoff = retentionCutoffMillis(now, 30);
    EXPECT_EQ(cutoff, 1709377200250);
    EXPECT_EQ(unixMillis(now) - cutoff, (30 * 24 - 1) * 3600 * 1000LL) << "the lost spring hour";
}

// ---------------------------------------------------------------------------
// Threads

TEST_F(Store, ThreadsShareTheConnection) {
    auto s = pastSession("s");
    constexpr int writers = 3, perWriter = 60;
    std::atomic<int> failures = 0;
    std::atomic<bool> writing = true;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i)
                if (!dbInsert(s, atMillis(w * 1000 + i), "t", "p", 1, 1, 1, std::vector<unsigned char>(300, 'x')))
                    ++failures;
        });
    std::thread reader([&] {
        while (writing) {
            if (!dbList() || !dbListFiltered("t") || !dbStats() || !dbCountRange(0, 500) ||
                !dbProcessStats(TimePoint::min()))
                ++failures;
        }
    });
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failures, 0);
    auto stats = dbStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, writers * perWriter);
    EXPECT_EQ(stats->bytes, writers * perWriter * 300);
    EXPECT_EQ(ids(dbList()).size(), static_cast<std::size_t>(writers * perWriter));
}

}  // namespace
