#include "core/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "base/privatefs.h"
#include "core/dbstore.h"
#include "core/sqlite.h"
#include "core/storecheck.h"
#include "core/storeconn.h"

using namespace sqlite;
using dbstore::queryTotals;

namespace {

// ---------------------------------------------------------------------------
// The statements.

// A new file gets pages of 16 KiB: a screenshot then spans a few pages
// instead of dozens, which makes every page-wise step (listing, deleting,
// compacting) cheaper. It has no effect on an existing file.
constexpr const char* kNewFilePragmas = "PRAGMA page_size=16384;";
// A file without tables yet gets free pages that can be handed back a few
// at a time (incremental vacuum), so a deletion never has to rewrite the
// file. Set on an existing file it would write (and wait for another
// program's lock); such a file switches at its next full compaction.
constexpr const char* kNewFileVacuumMode = "PRAGMA auto_vacuum=INCREMENTAL;";
constexpr const char* kWalPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
// Deleted screenshots must not stay readable in the pages that keep other
// rows; builds of SQLite differ in their default. Freed pages are not
// zeroed: the deletion hands them back (see dbclean.cpp). The WAL file is
// cut back after a large deletion instead of keeping its peak size.
constexpr const char* kConnectionPragmas = "PRAGMA secure_delete=FAST; PRAGMA journal_size_limit=67108864;";
// A file whose free pages cannot be handed back yet has them zeroed.
constexpr const char* kZeroFreedPages = "PRAGMA secure_delete=ON;";
constexpr int maxSessionNameAttempts = 1000;
// How long a statement waits for a lock that another process holds, and
// in which steps.
constexpr int busyTimeoutMs = 5000, busyStepMs = 10;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS sessions ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
    "started_at INTEGER NOT NULL );"
    "CREATE TABLE IF NOT EXISTS screenshots ( id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL "
    "REFERENCES sessions(id), captured_at INTEGER NOT NULL, window_title TEXT NOT NULL DEFAULT '', "
    "process_name TEXT NOT NULL DEFAULT '', monitor_count INTEGER NOT NULL DEFAULT 1, width INTEGER "
    "NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0, jpeg_data BLOB NOT NULL );"
    "CREATE INDEX IF NOT EXISTS idx_ss_time ON screenshots(captured_at);";

// Indexes beside the schema, so that no listing or count has to visit the
// table rows, whose first pages are filled with image bytes: idx_ss_list
// covers both listings, the session clean-up and the program counts of a
// part of a day; idx_ss_size covers the byte sums of a range of capture
// times. The per-program counts of longer periods come from the per-day
// summary, which replaced the index by program (one index less for every
// insert to update).
constexpr const char* kIndexes =
    "CREATE INDEX IF NOT EXISTS idx_ss_list ON screenshots(captured_at, session_id, window_title, "
    "process_name, monitor_count, width, height);"
    "CREATE INDEX IF NOT EXISTS idx_ss_size ON screenshots(captured_at, length(jpeg_data));"
    "DROP INDEX IF EXISTS idx_ss_process;";

constexpr std::string_view kNewSession = "INSERT INTO sessions (name, started_at) VALUES (?, ?)";
constexpr std::string_view kInsert =
    "INSERT INTO screenshots (session_id, captured_at, window_title, process_name, monitor_count, "
    "width, height, jpeg_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

#define LIST_SELECT                                                                            \
    "SELECT s.id, ss.name, s.captured_at, s.window_title, s.process_name, s.monitor_count, "   \
    "s.width, s.height FROM screenshots s JOIN sessions ss ON s.session_id = ss.id "
constexpr std::string_view kList = LIST_SELECT "ORDER BY s.captured_at";
constexpr std::string_view kListFiltered =
    LIST_SELECT "WHERE s.window_title LIKE ? OR s.process_name LIKE ? ORDER BY s.captured_at";
#undef LIST_SELECT
constexpr std::string_view kLoadJPEG = "SELECT jpeg_data FROM screenshots WHERE id = ?";

// Without a condition the planner scans the table, one image page per row;
// the bound that holds for every row lets it walk idx_ss_size instead.
constexpr std::string_view kStats =
    "SELECT COUNT(*), COALESCE(SUM(LENGTH(jpeg_data)), 0) FROM screenshots WHERE captured_at >= "
    "-9223372036854775808";


// ---------------------------------------------------------------------------
// The process-wide store: one connection, one mutex held for each
// statement's whole run.

std::mutex dbMu;
Connection appDB;
std::atomic<std::int64_t> currentSession = 0;

// Serialises opening and closing, so that closeDB can interrupt the open
// connection from outside dbMu without it being replaced meanwhile.
std::mutex lifecycleMu;
// The open connection, for sqlite3_interrupt; written under both mutexes.
std::atomic<sqlite3*> liveConnection = nullptr;
// Set while closeDB waits for dbMu: statements that get the mutex before it
// fail at once instead of delaying the close.
std::atomic<bool> closing = false;
// The open store's file, for the quick check's own connection; written
// under lifecycleMu.
std::string storePath;
// Held while the quick check's connection is open: closeDB waits for it, so
// that its own close comes last and removes the side files.
std::mutex quickCheckMu;

// dbStats runs after every stored capture, and its statement reads every
// entry of idx_ss_size. So the totals are computed once and then kept
// current by the writes of this connection. Any failed write drops them; a commit by
// another connection shows in PRAGMA data_version and drops them too.
std::optional<DBTotals> cachedTotals;
std::int64_t cachedDataVersion = 0;

template <class F>
auto withDB(F&& fn) -> decltype(fn(std::declval<sqlite3*>())) {
    std::lock_guard lock(dbMu);
    if (!appDB || closing) return fail("sql: database is closed");
    return fn(appDB.get());
}

// The busy handler: waits up to busyTimeoutMs for a lock that another
// process holds, but gives up as soon as the store is being closed, which
// sqlite3_interrupt alone would not end.
int waitForLock(void*, int attempt) {
    if (closing || attempt >= busyTimeoutMs / busyStepMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(busyStepMs));
    return 1;
}

struct OpenedStore {
    Connection conn;
    StoreState state;
};

Result<OpenedStore> openConnection(const std::string& path) {
    sqlite3* raw = nullptr;
    // dbMu already keeps every use of the connection to one thread at a
    // time, so SQLite's own per-call locking would only cost time.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) return raw ? dbError(raw) : fail(sqlite3_errstr(rc));
    // Before the first read: another program reading the file at this
    // moment (a backup, a shell) only makes the start wait, as it makes
    // every later statement wait.
    sqlite3_busy_handler(conn.get(), waitForLock, nullptr);
    // Read before anything writes: a file that is not a store of ours fails
    // here and stays untouched.
    auto state = inspectStore(conn.get());
    if (!state) return std::unexpected(state.error());
    auto schema = queryInteger(conn.get(), "SELECT COUNT(*) FROM sqlite_schema");
    if (!schema) return std::unexpected(schema.error());
    if (sqlite3_db_readonly(conn.get(), "main") == 1) return fail(sqlite3_errstr(SQLITE_READONLY));
    if (auto page = executeBatch(conn.get(), kNewFilePragmas); !page) return std::unexpected(page.error());
    // Before the switch to WAL, which writes the file's first page.
    if (*schema == 0) {
        if (auto mode = executeBatch(conn.get(), kNewFileVacuumMode); !mode) return std::unexpected(mode.error());
    }
    if (auto wal = executeBatch(conn.get(), kWalPragmas); !wal) return std::unexpected(wal.error());
    if (auto pragmas = executeBatch(conn.get(), kConnectionPragmas); !pragmas)
        return std::unexpected(pragmas.error());
    return OpenedStore{std::move(conn), *state};
}

Status initSchema(sqlite3* db) {
    if (auto schema = executeBatch(db, kSchema); !schema) return schema;
    // Before the index by program goes: a store from before the summary is
    // counted along it.
    if (auto days = initDaySummary(db); !days) return days;
    if (auto indexes = executeBatch(db, kIndexes); !indexes) return indexes;
    return initTextSchema(db);
}

// The URI that opens `file` for reading only. A reader alone would leave a
// log and an index file of its own beside the store; without a writer (its
// log is gone once it closes) the file is opened as unchanging instead.
std::string readOnlyURI(const std::filesystem::path& file) {
    std::string path = file.generic_string();
    if (!path.starts_with('/')) path.insert(0, "/");  // C:/... on Windows
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#')
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            uri += c;
    }
    bool writerOpen = std::filesystem::exists(file.string() + "-wal");
    return uri + (writerOpen ? "?mode=ro" : "?mode=ro&immutable=1");
}

// The schema and the mark in one transaction: a failure leaves the file as
// it was. Deferred, so a store that has both takes no write lock at start,
// which another program reading or writing it would make wait.
Status createSchema(sqlite3* db, StoreState state) {
    if (auto begun = executeBatch(db, "BEGIN"); !begun) return begun;
    Status done = initSchema(db);
    if (done && state == StoreState::toMark) done = executeBatch(db, storeMarkStatements().c_str());
    if (done) done = executeBatch(db, "COMMIT");
    if (!done) (void)executeBatch(db, "ROLLBACK");
    return done;
}

// Once the schema exists the file's vacuum mode is settled.
Status zeroFreedPagesUnlessReleasable(sqlite3* db) {
    auto mode = queryInteger(db, "PRAGMA auto_vacuum");
    if (!mode) return std::unexpected(mode.error());
    return *mode == dbstore::kIncrementalVacuum ? Status{} : executeBatch(db, kZeroFreedPages);
}

// The totals from the cache while no other connection has written since;
// otherwise counted anew (a walk of idx_ss_size) and cached.
Result<DBTotals> currentTotals(sqlite3* db) {
    auto version = queryInteger(db, "PRAGMA data_version");
    if (version && cachedTotals && *version == cachedDataVersion) return *cachedTotals;
    cachedTotals.reset();
    if (!version) return std::unexpected(version.error());
    auto totals = queryTotals(db, kStats);
    if (totals) {
        cachedTotals = *totals;
        cachedDataVersion = *version;
    }
    return totals;
}

// Reads the eight listing columns; a column that cannot be read fails the
// whole listing.
Result<DBScreenshot> readScreenshot(const Statement& stmt) {
    DBScreenshot shot;
    std::int64_t capturedMs = 0;
    std::optional<Error> err;
    auto take = [&err](auto result, auto& field) {
        if (err) return;
        if (result)
            field = std::move(*result);
        else
            err = result.error();
    };
    take(stmt.integer(0), shot.ID);
    take(stmt.text(1), shot.SessionName);
    take(stmt.integer(2), capturedMs);
    take(stmt.text(3), shot.WindowTitle);
    take(stmt.text(4), shot.ProcessName);
    take(stmt.integer(5), shot.MonitorCount);
    take(stmt.integer(6), shot.Width);
    take(stmt.integer(7), shot.Height);
    if (err) return std::unexpected(*err);
    shot.CapturedAt = fromUnixMillis(capturedMs);
    return shot;
}

// Runs a query and turns every row into a T with `readRow`, which gives a
// Result<T>; the first row that cannot be read fails the whole query.
// `expectRows` tells how many rows to make room for up front.
template <class ReadRow, class... Args>
auto collectRows(std::string_view sql, std::size_t expectRows, ReadRow readRow, const Args&... args) {
    using Row = typename std::invoke_result_t<ReadRow, const Statement&>::value_type;
    return withDB([&](sqlite3* db) -> Result<std::vector<Row>> {
        auto stmt = prepareBound(db, sql, args...);
        if (!stmt) return std::unexpected(stmt.error());
        std::vector<Row> rows;
        rows.reserve(expectRows);
        for (;;) {
            auto more = stmt->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) return rows;
            auto row = readRow(*stmt);
            if (!row) return std::unexpected(row.error());
            rows.push_back(std::move(*row));
        }
    });
}

// True when the working folder is `dir` or lies below it.
bool holdsWorkingDir(const std::string& dir) {
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(dir, ec);
    const auto work = std::filesystem::current_path(ec);
    if (ec) return true;
    auto [end, unused] = std::mismatch(folder.begin(), folder.end(), work.begin(), work.end());
    return end == folder.end();
}

// The folder and the store's files must be the user's alone. The folder is
// tightened only when it is clearly the program's own (it holds the store)
// and not the working folder or one above it: such a folder's rights are
// the user's choice.
Status claimStoreFiles(const std::string& outputDir, const std::string& path) {
    std::error_code ec;
    const bool ownFolder = std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
                           !holdsWorkingDir(outputDir);
    if (auto folder = claimPrivatePath(outputDir, ownFolder); !folder) return folder;
    for (const char* suffix : {"", "-wal", "-shm"})
        if (auto file = claimPrivatePath(path + suffix, true); !file) return file;
    return {};
}

}  // namespace

Status withStoreConnection(const std::function<Status(sqlite3*)>& work) { return withDB(work); }

Result<DBScreenshot> readScreenshotColumns(const Statement& stmt) { return readScreenshot(stmt); }

std::mutex& dbstore::mutex() { return dbMu; }
sqlite3* dbstore::connection() { return closing ? nullptr : appDB.get(); }
std::int64_t dbstore::currentSession() { return ::currentSession.load(); }
void dbstore::dropTotals() { cachedTotals.reset(); }
void dbstore::subtractFromTotals(const DBTotals& removed) {
    if (!cachedTotals) return;
    cachedTotals->count -= removed.count;
    cachedTotals->bytes -= removed.bytes;
}
Result<DBTotals> dbstore::currentTotals(sqlite3* db) { return ::currentTotals(db); }

// ---------------------------------------------------------------------------
// Opening and writing

Status openDB(const std::string& outputDir) {
    // An empty name would put the store loose into the working directory.
    if (outputDir.empty()) return fail("kein Ausgabeordner angegeben (output_dir ist leer)");
    if (auto dir = makePrivateDirs(outputDir); !dir) return dir;
    // The file exists owner-only before SQLite opens it, so the -wal and
    // -shm files it creates beside it get the same mode. Files of an older
    // run are made private too.
    std::string path = storeFilePath(outputDir);
    if (auto claimed = claimStoreFiles(outputDir, path); !claimed) return claimed;
    if (auto header = checkStoreHeader(path); !header) return header;
    if (auto file = createPrivateFile(path); !file) return file;
    auto opened = openConnection(path);
    if (!opened) return std::unexpected(opened.error());
    if (auto schema = createSchema(opened->conn.get(), opened->state); !schema) return schema;
    if (auto zeroing = zeroFreedPagesUnlessReleasable(opened->conn.get()); !zeroing) return zeroing;
    std::lock_guard lifecycle(lifecycleMu);
    dbstore::stopCheckpointer();
    std::lock_guard lock(dbMu);
    appDB = std::move(opened->conn);
    liveConnection = appDB.get();
    storePath = path;
    cachedTotals.reset();
    dbstore::startCheckpointer(appDB.get());
    return {};
}

Status openDBReadOnly(const std::string& outputDir) {
    std::error_code ec;
    auto file = std::filesystem::absolute(std::filesystem::path(outputDir) / "recorder.db", ec);
    if (ec) return fail(ec.message());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(readOnlyURI(file).c_str(), &raw,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) return raw ? dbError(raw) : fail(sqlite3_errstr(rc));
    sqlite3_busy_handler(conn.get(), waitForLock, nullptr);
    if (auto schema = queryInteger(conn.get(), "SELECT COUNT(*) FROM sqlite_schema"); !schema)
        return std::unexpected(schema.error());
    // No checkpointer: a reader copies no log.
    std::lock_guard lifecycle(lifecycleMu);
    std::lock_guard lock(dbMu);
    appDB = std::move(conn);
    liveConnection = appDB.get();
    storePath.clear();  // not a store this process records into
    cachedTotals.reset();
    return {};
}

std::string dbOutputDir() {
    std::lock_guard lifecycle(lifecycleMu);
    if (!liveConnection || storePath.empty()) return {};
    return std::filesystem::path(storePath).parent_path().string();
}

void closeDB() {
    std::lock_guard lifecycle(lifecycleMu);
    // A statement running on another thread (a compaction, a large
    // deletion) is rolled back instead of holding up the close; the store
    // stays as it was before that statement.
    closing = true;
    if (sqlite3* live = liveConnection) sqlite3_interrupt(live);
    // The quick check stops at its next step once `closing` is set.
    { std::lock_guard check(quickCheckMu); }
    dbstore::stopStorageLimit();
    dbstore::stopCheckpointer();
    std::lock_guard lock(dbMu);
    // An interrupt stays pending until the next statement starts, and would
    // break off the checkpoint that closing runs (leaving the -wal file
    // behind); a trivial statement started now clears it.
    if (appDB) (void)executeBatch(appDB.get(), "SELECT 1");
    liveConnection = nullptr;
    appDB.reset();
    cachedTotals.reset();
    closing = false;
}

Status dbInitSchema() { return withDB(initSchema); }

Result<std::string> dbQuickCheck() {
    constexpr int stepsBetweenLooks = 1000;
    // In closeDB's order: the store cannot close between reading its path
    // and taking quickCheckMu.
    std::unique_lock lifecycle(lifecycleMu);
    if (!liveConnection) return fail("sql: database is closed");
    const std::string path = storePath;
    std::lock_guard check(quickCheckMu);
    lifecycle.unlock();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) return raw ? dbError(raw) : fail(sqlite3_errstr(rc));
    sqlite3_busy_handler(conn.get(), waitForLock, nullptr);
    sqlite3_progress_handler(conn.get(), stepsBetweenLooks, [](void*) { return closing ? 1 : 0; }, nullptr);
    auto found = checkStoreIntegrity(conn.get());
    if (closing) return std::string();
    return found;
}

Result<std::int64_t> dbNewSession(const std::string& name, std::string* storedName) {
    std::int64_t startedAt =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    return withDB([&](sqlite3* db) -> Result<std::int64_t> {
        // A start within the same second as the previous one (after a quit
        // or a crash) meets its name again: it gets "_2", "_3"... instead
        // of failing on the UNIQUE constraint.
        std::string candidate = name;
        for (int attempt = 1;; ++attempt) {
            if (attempt > 1) candidate = fmt::format("{}_{}", name, attempt);
            auto inserted = execute(db, kNewSession, std::string_view(candidate), startedAt);
            if (inserted) break;
            if (sqlite3_extended_errcode(db) != SQLITE_CONSTRAINT_UNIQUE || attempt == maxSessionNameAttempts)
                return std::unexpected(inserted.error());
        }
        std::int64_t id = sqlite3_last_insert_rowid(db);
        currentSession = id;
        if (storedName) *storedName = std::move(candidate);
        return id;
    });
}

void dbSetCurrentSession(std::int64_t sessionID) { currentSession = sessionID; }

Result<std::int64_t> dbInsert(std::int64_t sessionID, TimePoint capturedAt, std::string_view windowTitle,
                              std::string_view processName, std::int64_t monitorCount, std::int64_t width,
                              std::int64_t height, std::span<const unsigned char> jpeg) {
    std::int64_t capturedMs = unixMillis(capturedAt);
    return withDB([&](sqlite3* db) -> Result<std::int64_t> {
        auto inserted = execute(db, kInsert, sessionID, capturedMs, windowTitle, processName, monitorCount,
                                width, height, jpeg);
        if (!inserted) {
            cachedTotals.reset();
            return std::unexpected(inserted.error());
        }
        if (cachedTotals) {
            cachedTotals->count += 1;
            cachedTotals->bytes += static_cast<std::int64_t>(jpeg.size());
        }
        return std::int64_t(sqlite3_last_insert_rowid(db));
    });
}

// ---------------------------------------------------------------------------
// Reading

Result<std::vector<DBScreenshot>> dbList() {
    // The row count is known when the totals are cached; reserving it saves
    // growing a vector of 100 000 records step by step.
    std::size_t known = 0;
    {
        std::lock_guard lock(dbMu);
        if (cachedTotals) known = static_cast<std::size_t>(cachedTotals->count);
    }
    return collectRows(kList, known, readScreenshot);
}

Result<std::vector<DBScreenshot>> dbListFiltered(std::string_view query) {
    if (query.empty()) return dbList();
    std::string pattern = "%" + std::string(query) + "%";
    std::string_view bound = pattern;
    return collectRows(kListFiltered, 0, readScreenshot, bound, bound);
}

Result<std::vector<unsigned char>> dbLoadJPEG(std::int64_t id) {
    return withDB([&](sqlite3* db) -> Result<std::vector<unsigned char>> {
        auto stmt = prepareBound(db, kLoadJPEG, id);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return fail("sql: no rows in result set");
        return stmt->blob(0);
    });
}

// ---------------------------------------------------------------------------
// Aggregates

Result<DBTotals> dbStats() { return withDB(currentTotals); }
