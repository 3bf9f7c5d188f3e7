// Deletions in steps on real files: rows stored between the steps, a quit
// in the middle, a store that cannot hand pages back yet, a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/db.h"
#include "core/logview.h"
#include "core/textindex.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();

// One value read by a connection of the test's own, as any other tool
// would see the file.
std::string scalar(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string value = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        value = text ? text : "";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

void exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A checkpoint of another connection; one that finds the store's own
// checkpointer at work leaves the log to the next.
void emptyLog(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::int64_t count(const fs::path& file, const std::string& where = "1") {
    return std::stoll(scalar(file, "SELECT COUNT(*) FROM screenshots WHERE " + where));
}

// An image whose bytes are easy to find in a file.
const std::string kMarker = "DELETED-SCREEN-CONTENT-";
std::vector<unsigned char> markedImage(std::size_t bytes) {
    std::vector<unsigned char> image;
    while (image.size() < bytes) image.insert(image.end(), kMarker.begin(), kMarker.end());
    return image;
}

class SteppedDeletion : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }

    void open() {
        ASSERT_TRUE(openDB(dir_.string()));
        auto id = dbNewSession("s");
        ASSERT_TRUE(id) << id.error().msg;
        session_ = *id;
    }
    fs::path dbFile() const { return dir_ / "recorder.db"; }

    void insert(std::int64_t ms, const std::vector<unsigned char>& jpeg) {
        auto done = dbInsert(session_, TimePoint(std::chrono::milliseconds(ms)), "t", "p.exe", 1, 4, 4, jpeg);
        ASSERT_TRUE(done) << done.error().msg;
    }
    // Captures 0 .. n-1 ms, each a marked image of `bytes`: 700 of them
    // take several steps of a deletion.
    void insertMarked(int n, std::size_t bytes = 40'000) {
        const auto image = markedImage(bytes);
        for (int i = 0; i < n; ++i) insert(i, image);
    }
    // Read while the store is open, as the deletion left it.
    bool markerReadable() const {
        return testutil::readFile(dbFile()).find(kMarker) != std::string::npos ||
               testutil::readFile(dir_ / "recorder.db-wal").find(kMarker) != std::string::npos;
    }

    testutil::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    std::int64_t session_ = 0;
};

TEST_F(SteppedDeletion, RowsStoredBetweenStepsStayAndNoDeletedImageIsLeftReadable) {
    constexpr int kDeleted = 700;
    insertMarked(kDeleted);
    ASSERT_TRUE(markerReadable());
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;
    auto deleted = dbDeleteRange(0, kDeleted - 1, [&](std::int64_t done, std::int64_t total) {
        steps.emplace_back(done, total);
        insert(100'000 + static_cast<std::int64_t>(steps.size()), std::vector<unsigned char>(2000, 'n'));
    });
    ASSERT_TRUE(deleted) << deleted.error().msg;
    EXPECT_EQ(*deleted, kDeleted);

    ASSERT_GE(steps.size(), 3u) << "some MiB of images per step";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].second, kDeleted);
        if (i > 0) {
            EXPECT_GT(steps[i].first, steps[i - 1].first);
        }
    }
    EXPECT_EQ(steps.back().first, kDeleted);
    EXPECT_EQ(count(dbFile()), static_cast<std::int64_t>(steps.size())) << "every row stored in between stays";
    auto stats = dbStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->count, count(dbFile()));
    EXPECT_EQ(stats->bytes, std::stoll(scalar(dbFile(), "SELECT SUM(LENGTH(jpeg_data)) FROM screenshots")));
    EXPECT_FALSE(markerReadable());
    EXPECT_EQ(scalar(dbFile(), "PRAGMA freelist_count"), "0");
}

TEST_F(SteppedDeletion, AQuitEndsItAfterTheCurrentStepAndTheStoreStaysWhole) {
    constexpr int kRows = 700;
    insertMarked(kRows);
    std::int64_t doneAtQuit = 0;
    auto deleted = dbCleanup(1, [&](std::int64_t done, std::int64_t) {
        if (doneAtQuit == 0) {
            doneAtQuit = done;
            closeDB();  // as "Beenden" does, from outside the store
        }
    });
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().msg, "sql: database is closed");
    ASSERT_GT(doneAtQuit, 0);

    EXPECT_EQ(scalar(dbFile(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(count(dbFile()), kRows - doneAtQuit) << "the steps done stay done, nothing more went";
    open();
    EXPECT_EQ(dbDeleteRange(0, kAll).value_or(-1), kRows - doneAtQuit);
    EXPECT_FALSE(markerReadable());
}

// A store made before its free pages could be handed back zeroes them
// instead; its first compaction switches it over for good.
TEST_F(SteppedDeletion, AnOlderStoreZeroesFreedPagesUntilItsFirstCompaction) {
    closeDB();
    ASSERT_EQ(scalar(dbFile(), "PRAGMA auto_vacuum"), "2") << "a new store hands pages back";
    exec(dbFile(), "PRAGMA auto_vacuum=NONE; VACUUM");
    ASSERT_EQ(scalar(dbFile(), "PRAGMA auto_vacuum"), "0");
    open();

    insertMarked(300);
    insert(1000, std::vector<unsigned char>(3000, 'k'));
    ASSERT_EQ(dbDeleteRange(0, 299).value_or(0), 300);
    EXPECT_FALSE(markerReadable());
    EXPECT_NE(scalar(dbFile(), "PRAGMA freelist_count"), "0") << "zeroed, not handed back";

    ASSERT_TRUE(dbVacuum());
    EXPECT_EQ(scalar(dbFile(), "PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(scalar(dbFile(), "PRAGMA freelist_count"), "0");
    insertMarked(300);
    ASSERT_EQ(dbDeleteRange(0, 299).value_or(0), 300);
    EXPECT_FALSE(markerReadable());
    EXPECT_EQ(scalar(dbFile(), "PRAGMA freelist_count"), "0");
    EXPECT_EQ(count(dbFile()), 1);
}

// A file system of its own, so that the store can fill it.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : path_(where) {
        fs::create_directories(path_);
        mounted_ = std::system(("mount -t tmpfs -o size=40m,mode=0700 tmpfs '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) (void)std::system(("umount -l '" + path_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::int64_t available() const { return static_cast<std::int64_t>(fs::space(path_).available); }

private:
    fs::path path_;
    bool mounted_ = false;
};

// Reopens the store on a small file system of its own.
class SteppedDeletionOnSmallDisk : public SteppedDeletion {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << "needs the right to mount a file system";
        dir_ = tmp_.path() / "small";
        SteppedDeletion::SetUp();
    }

    SmallDisk disk{tmp_.path() / "small"};
};

TEST_F(SteppedDeletionOnSmallDisk, ItCompletesOrStopsButNeverTakesTheLastBytes) {
    const auto image = testutil::randomBytes(1 << 20, 3);
    // The log is emptied after each insert, as another program may do, so
    // that the room left is that of the files alone: emptying it during
    // the deletion frees nothing.
    auto fillUntil = [&](std::int64_t freeBytes) {
        for (std::int64_t ms = 0; disk.available() > freeBytes; ++ms) {
            if (!dbInsert(session_, TimePoint(std::chrono::milliseconds(ms)), "", "", 1, 4, 4, image)) break;
            emptyLog(dbFile());
        }
    };
    std::int64_t leastFree = kAll;
    auto watch = [&](std::int64_t, std::int64_t) { leastFree = std::min(leastFree, disk.available()); };

    // About 8 MiB free once the log is gone: smaller steps, and the
    // deletion frees the disk.
    fillUntil(12 << 20);
    closeDB();
    open();
    const std::int64_t freeBefore = disk.available();
    auto deleted = dbDeleteRange(0, kAll, watch);
    ASSERT_TRUE(deleted) << deleted.error().msg;
    EXPECT_GT(*deleted, 10);
    EXPECT_GT(leastFree, 1 << 20);
    EXPECT_GT(disk.available(), freeBefore + (16 << 20));

    // Nothing left free: it stops with a clear line before it writes.
    logClear();
    fillUntil(0);
    const std::int64_t rows = count(dbFile());
    deleted = dbDeleteRange(0, kAll);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().msg.starts_with("zu wenig freier Speicher")) << deleted.error().msg;
    auto log = logEntriesSnapshot();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().msg.starts_with("Loeschen angehalten: zu wenig freier Speicher (")) << log.back().msg;
    EXPECT_EQ(count(dbFile()), rows);
    closeDB();
    EXPECT_EQ(scalar(dbFile(), "PRAGMA quick_check"), "ok");
}

// The storage limit on its own thread, on a nearly full disk, with screen
// text to merge out of the index: it frees the disk, never takes its last
// MiB, and leaves the kept text searchable.
TEST_F(SteppedDeletionOnSmallDisk, TheStorageLimitWithItsMergeNeverTakesTheLastBytes) {
    const auto image = testutil::randomBytes(1 << 20, 5);
    std::int64_t rows = 0;
    while (disk.available() > (12 << 20)) {
        auto id = dbInsert(session_, TimePoint(std::chrono::milliseconds(rows)), "", "", 1, 4, 4, image);
        if (!id) break;
        std::vector<ScreenWord> words;
        for (int w = 0; w < 300; ++w) words.push_back(ScreenWord{fmt::format("wort{}x{}", *id, w)});
        ASSERT_TRUE(dbStoreScreenText(*id, words));
        ++rows;
    }
    closeDB();
    open();
    std::atomic<bool> running = true;
    std::atomic<std::int64_t> leastFree = kAll;
    std::thread watcher([&] {
        while (running) {
            leastFree = std::min(leastFree.load(), disk.available());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::int64_t freeBefore = disk.available();
    dbRequestStorageLimit(std::int64_t(rows / 2) << 20);
    dbWaitForStorageLimit();
    running = false;
    watcher.join();

    const std::int64_t kept = count(dbFile());
    EXPECT_LE(kept, rows / 2);
    EXPECT_GT(kept, 0);
    EXPECT_GT(leastFree, 1 << 20);
    EXPECT_GT(disk.available(), freeBefore + (8 << 20));
    EXPECT_EQ(scalar(dbFile(), "SELECT COUNT(*) FROM screen_text"), std::to_string(kept));
    EXPECT_EQ(scalar(dbFile(), "PRAGMA quick_check"), "ok");
}

}  // namespace
