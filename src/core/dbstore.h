#pragma once
// The inside of the screenshot store, shared by its own units (db,
// dbclean, dbcheckpoint, shotlist) and by nothing else: the connection under its
// mutex, the cached totals, the session the capture loop writes into, and
// the checkpoints that keep the log short.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "core/db.h"
#include "core/sqlite.h"

namespace dbstore {

constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

std::mutex& mutex();
// The open connection; null while the store is closed or closing. Only
// under mutex().
sqlite3* connection();
// Only under mutex(): what the cached totals lose by a deletion, or that
// they are to be counted anew.
void subtractFromTotals(const DBTotals& removed);
void dropTotals();
std::int64_t currentSession();
// The totals, counted only when the cache cannot be trusted. Only under
// mutex().
Result<DBTotals> currentTotals(sqlite3* db);

// The value of PRAGMA auto_vacuum for a file whose free pages are handed
// back on request.
constexpr std::int64_t kIncrementalVacuum = 2;

// Runs fn on the connection under the mutex, one caller at a time.
template <class F>
auto withStore(F&& fn) -> decltype(fn(std::declval<sqlite3*>())) {
    std::lock_guard lock(mutex());
    sqlite3* db = connection();
    if (!db) return fail("sql: database is closed");
    return fn(db);
}

// A statement giving one row of a count and a byte sum.
template <class... Args>
Result<DBTotals> queryTotals(sqlite3* db, std::string_view sql, const Args&... args) {
    auto stmt = sqlite::prepareBound(db, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("sql: no rows in result set");
    auto count = stmt->integer(0);
    if (!count) return std::unexpected(count.error());
    auto bytes = stmt->integer(1);
    if (!bytes) return std::unexpected(bytes.error());
    return DBTotals{*count, *bytes};
}

// Checkpoints run on a connection and a thread of their own, so that no
// insert ever copies the log into the file. Started once the store is
// open, stopped before it closes; without them the connection checkpoints
// by itself as SQLite does by default.
void startCheckpointer(sqlite3* db);
void stopCheckpointer();
// Ends the storage limit's deletion thread (dbRequestStorageLimit) after
// its current step; closeDB calls it once statements fail, before it waits
// for the mutex.
void stopStorageLimit();
// Copies the log into the file and empties it, as far as no reader of
// another process keeps it; on the store's connection, under mutex().
void truncateLog(sqlite3* db);
// Copies as much of the log into the file as no reader needs, without
// waiting for the store's mutex or holding up its writes.
void checkpointPassive();

}  // namespace dbstore
