// The statistics and range counts from the per-day summary: always what
// the plain count over the rows gives, at any cutoff and range, after any
// change, and in a store made before the summary existed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/db.h"
#include "support/storefixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86'400'000;

using Groups = std::map<std::string, std::int64_t>;

TimePoint atMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

// A connection of the test's own on the file.
class Raw {
public:
    explicit Raw(const fs::path& file) { sqlite3_open(file.string().c_str(), &db_); }
    ~Raw() { sqlite3_close(db_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    // The counts per program after `cutoffMs`, straight from the rows.
    Groups counted(std::int64_t cutoffMs) {
        Groups out;
        query("SELECT process_name, COUNT(*) FROM screenshots WHERE captured_at > ? GROUP BY process_name",
              cutoffMs, 0, [&](sqlite3_stmt* row) {
                  out[reinterpret_cast<const char*>(sqlite3_column_text(row, 0))] = sqlite3_column_int64(row, 1);
              });
        return out;
    }
    // The count and bytes of [from, to], straight from the rows.
    DBTotals totals(std::int64_t from, std::int64_t to) {
        DBTotals out;
        query("SELECT COUNT(*), COALESCE(SUM(length(jpeg_data)), 0) FROM screenshots WHERE captured_at BETWEEN ?1 "
              "AND ?2",
              from, to, [&](sqlite3_stmt* row) { out = {sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1)}; });
        return out;
    }

private:
    // Runs `sql` with ?1 and (if it has one) ?2 bound and hands over each row.
    void query(const char* sql, std::int64_t first, std::int64_t second,
               const std::function<void(sqlite3_stmt*)>& take) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        sqlite3_bind_int64(stmt, 1, first);
        if (sqlite3_bind_parameter_count(stmt) > 1) sqlite3_bind_int64(stmt, 2, second);
        while (sqlite3_step(stmt) == SQLITE_ROW) take(stmt);
        sqlite3_finalize(stmt);
    }

    sqlite3* db_ = nullptr;
};

Groups fromStore(TimePoint since) {
    auto stats = dbProcessStats(since);
    EXPECT_TRUE(stats) << stats.error().msg;
    Groups out;
    for (const ProcessStat& s : stats.value_or(std::vector<ProcessStat>{})) out[s.ProcessName] = s.Count;
    return out;
}

class DaySummary : public StoreWithSession {
protected:
    void SetUp() override {
        StoreWithSession::SetUp();
        raw_.emplace(storeFile());
    }

    void insert(std::int64_t ms, const std::string& program) {
        const std::vector<unsigned char> jpeg(std::size_t(1 + (ms & 7)), 1);  // sizes that tell rows apart
        ASSERT_TRUE(dbInsert(session_, atMillis(ms), "", program, 1, 1, 1, jpeg));
    }
    // The program counts after, and the range totals between, every two of
    // the instants around the rows' day boundaries and the ends of time.
    void expectStatementAtEveryCutoff(const char* step) {
        std::vector<std::int64_t> instants{std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};
        for (std::int64_t day : {-3, -2, -1, 0, 1, 2, 3})
            for (std::int64_t offset : std::initializer_list<std::int64_t>{-kDay / 2, -2, -1, 0, 1, 2, kDay / 2})
                instants.push_back(day * kDay + offset);
        EXPECT_EQ(fromStore(TimePoint::min()), raw_->counted(instants[0])) << step;
        for (std::int64_t from : instants) {
            const bool endOfTime = from == instants[0] || from == instants[1];  // beyond a TimePoint
            if (!endOfTime) {
                EXPECT_EQ(fromStore(atMillis(from)), raw_->counted(from)) << step << " after " << from;
            }
            for (std::int64_t to : instants) {
                auto range = dbCountRange(from, to);
                ASSERT_TRUE(range);
                const DBTotals truth = raw_->totals(from, to);
                EXPECT_EQ(range->count, truth.count) << step << " " << from << ".." << to;
                EXPECT_EQ(range->bytes, truth.bytes) << step << " " << from << ".." << to;
            }
        }
    }
    std::optional<Raw> raw_;
};

}  // namespace

TEST_F(DaySummary, CountsEqualTheRowsAtAnyCutoffOverEveryChange) {
    // Rows on and beside the day boundaries on both sides of 1970, where
    // division by the day's length truncates towards zero.
    const char* programs[] = {"a.exe", "b.exe", "", "A.exe"};
    int k = 0;
    for (std::int64_t day : {-2, -1, 0, 1, 2})
        for (std::int64_t offset : std::initializer_list<std::int64_t>{-1, 0, 1, kDay / 3})
            insert(day * kDay + offset, programs[k++ % 4]);
    expectStatementAtEveryCutoff("inserted");
    ASSERT_TRUE(dbDeleteRange(-kDay - 1, 1));
    expectStatementAtEveryCutoff("range deleted");
    raw_->exec("DELETE FROM screenshots WHERE process_name = 'a.exe'");
    expectStatementAtEveryCutoff("deleted by another program");
    insert(kDay + 5, "a.exe");
    expectStatementAtEveryCutoff("inserted again");
}

TEST_F(DaySummary, AStoreFromBeforeTheSummaryIsAdoptedAndCounted) {
    insert(10, "a.exe");
    closeDB();
    // As the version before the summary left its store.
    raw_->exec("DROP TRIGGER screenshots_days_insert; DROP TRIGGER screenshots_days_delete; DROP TABLE shot_days;"
              "INSERT INTO screenshots (session_id, captured_at, process_name, jpeg_data) VALUES "
              "(1, 20, 'a.exe', x'0102'), (1, 3 * 86400000, 'b.exe', x'01'), (1, -5, 'b.exe', x'010203'), "
              "(1, 86400000 + 7, 'c.exe', x'01'), (1, 86400000 + 8, 'b.exe', x'0102')");
    ASSERT_TRUE(openDB(tmp_.path().string()));
    expectStatementAtEveryCutoff("adopted");
    insert(4 * kDay, "b.exe");
    expectStatementAtEveryCutoff("inserted after");
    ASSERT_TRUE(dbDeleteRange(kDay, kDay + 7));  // not the row that carries the day's bytes
    expectStatementAtEveryCutoff("deleted after");
}
