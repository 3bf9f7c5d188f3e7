// Which files the store adopts: its own, new ones and those of earlier
// versions; any other file is refused without a byte of it changed. And the
// check that finds damage in an adopted one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "core/db.h"
#include "support/rawstore.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kOurApplicationID = 0x4D72766E;

class StoreIdentity : public ::testing::Test {
protected:
    void TearDown() override { closeDB(); }
    fs::path dbFile() const { return tmp_.path() / "recorder.db"; }
    testutil::TempDir tmp_;
};

}  // namespace

TEST_F(StoreIdentity, ForeignFilesAreRefusedAndLeftByteIdentical) {
    const std::string oursPlus = std::string(kEarlierSchema);
    const std::pair<const char*, std::string> sqliteCases[] = {
        {"another program's table", "CREATE TABLE notes (body TEXT);"},
        {"our tables beside another program's", oursPlus + "CREATE TABLE notes (body TEXT);"},
        {"screenshots lacking columns",
         "CREATE TABLE sessions ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, started_at INTEGER );"
         "CREATE TABLE screenshots (id INTEGER PRIMARY KEY, jpeg_data BLOB);"},
        {"screenshots as a view",
         "CREATE TABLE sessions ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, started_at INTEGER );"
         "CREATE VIEW screenshots AS SELECT 1 AS id;"},
        {"sessions with other columns",
         "CREATE TABLE sessions (id INTEGER PRIMARY KEY, title TEXT NOT NULL);" +
             oursPlus.substr(oursPlus.find("CREATE TABLE screenshots"))},
        {"a trigger of another program", oursPlus + "CREATE TRIGGER t AFTER INSERT ON sessions BEGIN SELECT 1; END;"},
        {"our tables under another application id", oursPlus + "PRAGMA application_id=1234;"},
        {"empty, but another program's version", "PRAGMA user_version=7;"},
    };
    int n = 0;
    auto expectRefused = [&](const std::string& what) {
        const fs::path dir = tmp_.path() / std::to_string(n++);
        const std::string before = testutil::readFile(dir / "recorder.db");
        auto opened = openDB(dir.string());
        ASSERT_FALSE(opened) << what;
        EXPECT_EQ(opened.error().msg, "keine Datenbank dieses Programms") << what;
        EXPECT_EQ(testutil::readFile(dir / "recorder.db"), before) << what;
        EXPECT_FALSE(fs::exists(dir / "recorder.db-wal")) << what;
        EXPECT_FALSE(dbList()) << what << ": no connection may stay open";
    };
    for (const auto& [what, sql] : sqliteCases) {
        fs::create_directory(tmp_.path() / std::to_string(n));
        sqlOn(tmp_.path() / std::to_string(n) / "recorder.db", sql + "SELECT 0;");
        expectRefused(what);
    }
    // SQLite itself takes a file of a few bytes for an empty database.
    for (const std::string& content : {std::string("x"), std::string(5000, 'x'), std::string("SQLite format 3")}) {
        fs::create_directory(tmp_.path() / std::to_string(n));
        testutil::writeFile(tmp_.path() / std::to_string(n) / "recorder.db", content);
        expectRefused(std::to_string(content.size()) + " bytes");
    }
}

TEST_F(StoreIdentity, NewAndEarlierStoresAreMarkedAndKeepTheirRows) {
    ASSERT_TRUE(openDB(tmp_.path().string()));
    closeDB();
    EXPECT_EQ(sqlOn(dbFile(), "PRAGMA application_id"), kOurApplicationID);
    EXPECT_EQ(sqlOn(dbFile(), "PRAGMA user_version"), 1);

    // As earlier versions left a store: the tables, rows, no mark; SQLite's
    // own statistics tables and indexes on our tables belong to it.
    testutil::TempDir earlier;
    const fs::path file = earlier.path() / "recorder.db";
    sqlOn(file, std::string(kEarlierSchema) +
                    "CREATE INDEX idx_ss_process ON screenshots(process_name, captured_at);"
                    "INSERT INTO sessions VALUES (1, 's', 0);"
                    "INSERT INTO screenshots (session_id, captured_at, jpeg_data) VALUES (1, 5, x'01');"
                    "ANALYZE; SELECT 0;");
    ASSERT_TRUE(openDB(earlier.path().string()));
    auto shots = dbList();
    ASSERT_TRUE(shots);
    EXPECT_EQ(shots->size(), 1u);
    closeDB();
    EXPECT_EQ(sqlOn(file, "PRAGMA application_id"), kOurApplicationID);
    EXPECT_EQ(sqlOn(file, "PRAGMA user_version"), 1);
    // Marked now, it opens as ours.
    ASSERT_TRUE(openDB(earlier.path().string()));
}

TEST_F(StoreIdentity, TheQuickCheckFindsDamageWhileTheStoreStaysOpen) {
    ASSERT_TRUE(openDB(tmp_.path().string()));
    auto session = dbNewSession("s");
    ASSERT_TRUE(session);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(dbInsert(*session, TimePoint(std::chrono::milliseconds(i)), "t", "p", 1, 1, 1,
                             testutil::randomBytes(3000, i)));
    auto sound = dbQuickCheck();
    ASSERT_TRUE(sound) << sound.error().msg;
    EXPECT_EQ(*sound, "");
    closeDB();

    // A page of the screenshots table overwritten, as a bad sector would.
    std::string bytes = testutil::readFile(dbFile());
    constexpr std::size_t pageSize = 16384;
    ASSERT_GT(bytes.size(), 6 * pageSize);
    bytes.replace(4 * pageSize, 64, 64, 'w');
    testutil::writeFile(dbFile(), bytes);
    ASSERT_TRUE(openDB(tmp_.path().string())) << "the first page is sound, so it opens";
    auto damaged = dbQuickCheck();
    ASSERT_TRUE(damaged) << damaged.error().msg;
    EXPECT_NE(*damaged, "");

    closeDB();
    EXPECT_FALSE(dbQuickCheck()) << "a closed store is no finding";
}
