// The screenshots and their bytes per day and program, kept by triggers,
// so that the statistics and the range counts of a long period read a row
// per day and program instead of one per screenshot.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/db.h"
#include "core/dbstore.h"
#include "core/storeconn.h"

using namespace sqlite;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::size_t kTopPrograms = 30;

constexpr std::string_view kHasSummary = "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'shot_days'";
// Days are numbered as SQLite divides: captured_at / 86400000, truncated
// towards zero. Each insert adds to its row (a few microseconds on a table
// of some thousand rows); a deletion subtracts, and rows that reach zero
// stay, since no one asks for them. Bytes are only ever summed over whole
// days, so a day's bytes may sit on any of its rows.
constexpr const char* kSummaryTable =
    "CREATE TABLE shot_days ( day INTEGER NOT NULL, process_name TEXT NOT NULL, shots INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, PRIMARY KEY (day, process_name) ) WITHOUT ROWID;"
    "INSERT INTO shot_days (day, process_name, shots, bytes) SELECT captured_at / 86400000, process_name, "
    "COUNT(*), 0 FROM screenshots GROUP BY 1, 2;";
constexpr const char* kSummaryTriggers =
    "CREATE TRIGGER screenshots_days_insert AFTER INSERT ON screenshots BEGIN "
    "INSERT INTO shot_days (day, process_name, shots, bytes) VALUES (NEW.captured_at / 86400000, "
    "NEW.process_name, 1, length(NEW.jpeg_data)) "
    "ON CONFLICT (day, process_name) DO UPDATE SET shots = shots + 1, bytes = bytes + excluded.bytes; END;"
    "CREATE TRIGGER screenshots_days_delete AFTER DELETE ON screenshots BEGIN "
    "UPDATE shot_days SET shots = shots - 1, bytes = bytes - length(OLD.jpeg_data) WHERE "
    "day = OLD.captured_at / 86400000 AND process_name = OLD.process_name; END;";
constexpr std::string_view kSummaryDays = "SELECT DISTINCT day FROM shot_days";
constexpr std::string_view kSetDayBytes =
    "UPDATE shot_days SET bytes = ?1 WHERE day = ?2 AND process_name = (SELECT MIN(process_name) FROM "
    "shot_days WHERE day = ?2)";

constexpr std::string_view kWholeDays =
    "SELECT process_name, SUM(shots) FROM shot_days WHERE day > ? GROUP BY process_name";
// The part of a day before the whole days, from the index that holds the
// program beside the capture time.
constexpr std::string_view kPartDay =
    "SELECT process_name, COUNT(*) FROM screenshots INDEXED BY idx_ss_list WHERE captured_at > ? AND "
    "captured_at < ? GROUP BY process_name";

constexpr std::string_view kCountRange =
    "SELECT COUNT(*), COALESCE(SUM(LENGTH(jpeg_data)), 0) FROM screenshots WHERE captured_at >= ? "
    "AND captured_at <= ?";
constexpr std::string_view kCountDays =
    "SELECT COALESCE(SUM(shots), 0), COALESCE(SUM(bytes), 0) FROM shot_days WHERE day > ? AND day < ?";

// The first instant of `day` in the numbering above (day 0 reaches from
// -86399999 to 86399999), saturated at the ends of the range.
std::int64_t dayStart(std::int64_t day) {
    std::int64_t start = 0;
    if (day > 0) return __builtin_mul_overflow(day, kDayMs, &start) ? dbstore::kLatest : start;
    return __builtin_mul_overflow(day - 1, kDayMs, &start) ? dbstore::kEarliest : start + 1;
}

std::int64_t nextDayStart(std::int64_t ms) { return dayStart(ms / kDayMs + 1); }

DBTotals operator+(DBTotals a, DBTotals b) { return {a.count + b.count, a.bytes + b.bytes}; }

// The range's whole days from the summary, the parts of a day at its ends
// from the index of capture times and sizes.
Result<DBTotals> countRange(sqlite3* db, std::int64_t fromMs, std::int64_t toMs) {
    const std::int64_t firstDay = fromMs / kDayMs, lastDay = toMs / kDayMs;
    if (fromMs > toMs || lastDay - firstDay < 2) return dbstore::queryTotals(db, kCountRange, fromMs, toMs);
    auto head = dbstore::queryTotals(db, kCountRange, fromMs, dayStart(firstDay + 1) - 1);
    if (!head) return head;
    auto days = dbstore::queryTotals(db, kCountDays, firstDay, lastDay);
    if (!days) return days;
    auto tail = dbstore::queryTotals(db, kCountRange, dayStart(lastDay), toMs);
    if (!tail) return tail;
    return *head + *days + *tail;
}

using Counts = std::unordered_map<std::string, std::int64_t>;

template <class... Args>
Status addGroups(sqlite3* db, std::string_view sql, Counts& counts, const Args&... args) {
    auto stmt = prepareBound(db, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        counts[stmt->textOrEmpty(0)] += stmt->integer(1).value_or(0);
    }
}

// The 30 largest groups, largest first.
std::vector<ProcessStat> largest(const Counts& counts) {
    std::vector<ProcessStat> stats;
    for (const auto& [name, count] : counts)
        if (count > 0) stats.push_back({name, count});
    const std::size_t kept = std::min(stats.size(), kTopPrograms);
    std::partial_sort(stats.begin(), stats.begin() + std::ptrdiff_t(kept), stats.end(),
                      [](const ProcessStat& a, const ProcessStat& b) { return a.Count > b.Count; });
    stats.resize(kept);
    return stats;
}

// Each day's bytes of a store from before the summary, from the index of
// capture times and sizes: grouping the rows by day would read every image.
Status countDayBytes(sqlite3* db) {
    auto days = queryIntegers(db, kSummaryDays);
    if (!days) return std::unexpected(days.error());
    for (std::int64_t day : *days) {
        auto totals = dbstore::queryTotals(db, kCountRange, dayStart(day), dayStart(day + 1) - 1);
        if (!totals) return std::unexpected(totals.error());
        if (auto set = execute(db, kSetDayBytes, totals->bytes, day); !set) return std::unexpected(set.error());
    }
    return {};
}

}  // namespace

Status initDaySummary(sqlite3* db) {
    auto present = queryInteger(db, kHasSummary);
    if (!present) return std::unexpected(present.error());
    if (*present > 0) return {};
    if (auto table = executeBatch(db, kSummaryTable); !table) return table;
    if (auto bytes = countDayBytes(db); !bytes) return bytes;
    return executeBatch(db, kSummaryTriggers);
}

Result<std::vector<ProcessStat>> dbProcessStats(TimePoint since) {
    const std::int64_t sinceMs = unixMillis(since);
    return dbstore::withStore([&](sqlite3* db) -> Result<std::vector<ProcessStat>> {
        Counts counts;
        if (auto whole = addGroups(db, kWholeDays, counts, sinceMs / kDayMs); !whole) return std::unexpected(whole.error());
        if (auto part = addGroups(db, kPartDay, counts, sinceMs, nextDayStart(sinceMs)); !part)
            return std::unexpected(part.error());
        return largest(counts);
    });
}

Result<DBTotals> dbCountRange(std::int64_t fromMs, std::int64_t toMs) {
    return dbstore::withStore([&](sqlite3* db) { return countRange(db, fromMs, toMs); });
}
