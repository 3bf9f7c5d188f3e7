// Deleting and compacting the store in bounded steps. Each step is one
// short transaction on the shared connection, so an insert of the capture
// loop waits for one step at most, never for a whole deletion; the log is
// copied into the file between steps, and a step starts only while the
// disk keeps a reserve.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/localclock.h"
#include "base/textfmt.h"
#include "core/dbstore.h"
#include "core/logview.h"
#include "core/storeconn.h"

using namespace sqlite;
using dbstore::kEarliest;
using dbstore::kLatest;
using dbstore::withStore;

namespace {

// A deletion step takes rows holding about this many image bytes, within
// the bounds below; a release step hands back this many pages. Either takes
// some tens of milliseconds and adds some tens of MiB to the log. Fewer,
// larger steps write less: every step rewrites the index pages it touches
// (the per-program index has its entries for one period spread over every
// program's part).
constexpr std::int64_t kStepBytes = 8 << 20;
constexpr std::int64_t kMinRowsPerStep = 64, kMaxRowsPerStep = 4096;
constexpr std::int64_t kPagesPerStep = 2048;
// A merge step of the text index writes this many of its pages (about
// 4 KiB each, the index's own page size) and frees as many.
constexpr std::int64_t kTextPagesPerStep = 256, kTextPageBytes = 4096;
// Where the pages must come from the disk (a cold cache, a slow disk) a
// step of that size can take a second: steps that take longer than this
// are halved, and grow back while they take a quarter of it.
constexpr std::chrono::milliseconds kStepTime{100};
// What the disk keeps free whatever a step needs.
constexpr std::int64_t kDiskReserve = 4 << 20;

constexpr std::string_view kDeleteBatch =
    "DELETE FROM screenshots WHERE id IN (SELECT id FROM screenshots WHERE captured_at >= ? AND "
    "captured_at <= ? AND id <> ? ORDER BY captured_at LIMIT ?) RETURNING length(jpeg_data)";
// The capture time, oldest first and leaving out the spared row, at which
// the running byte sum reaches the given amount; the sum walks idx_ss_size,
// never the image pages.
constexpr std::string_view kLimitBoundary =
    "SELECT captured_at FROM (SELECT captured_at, SUM(length(jpeg_data)) OVER (ORDER BY captured_at "
    "ROWS UNBOUNDED PRECEDING) AS upto FROM screenshots WHERE id <> ?) WHERE upto >= ? LIMIT 1";
constexpr std::string_view kNewestID = "SELECT COALESCE(MAX(id), 0) FROM screenshots";
// Spares the session the capture loop is writing into, even before its
// first screenshot.
constexpr std::string_view kDeleteEmptySessions =
    "DELETE FROM sessions WHERE id NOT IN (SELECT DISTINCT session_id FROM screenshots) AND id <> ?";

// The rows a deletion takes: a closed range of capture times, oldest
// first, sparing one row (0: none).
struct Selection {
    std::int64_t fromMs = kEarliest, toMs = kLatest, sparedID = 0;
};

// The figures of the file a deletion sizes its steps by.
struct FileFacts {
    std::filesystem::path folder;
    std::int64_t pageSize = 0;
    bool releasable = false;  // free pages can be handed back in steps
};

Result<FileFacts> fileFacts(sqlite3* db) {
    auto pageSize = queryInteger(db, "PRAGMA page_size");
    if (!pageSize) return std::unexpected(pageSize.error());
    auto mode = queryInteger(db, "PRAGMA auto_vacuum");
    if (!mode) return std::unexpected(mode.error());
    return FileFacts{std::filesystem::path(sqlite3_db_filename(db, "main")).parent_path(), *pageSize,
                     *mode == dbstore::kIncrementalVacuum};
}

// Copies the log into the file and empties it: the log holds copies of
// deleted pages until then. A reader of another process can keep it from
// finishing; it is then left to the next checkpoint.
Status truncateStoreLog() {
    return withStore([](sqlite3* db) -> Status {
        dbstore::truncateLog(db);
        return {};
    });
}

// A failure changes nothing that matters, so it is ignored.
void deleteEmptySessions(sqlite3* db) { (void)execute(db, kDeleteEmptySessions, dbstore::currentSession()); }


Result<DBTotals> deleteBatch(sqlite3* db, const Selection& sel, std::int64_t rows) {
    auto stmt = prepareBound(db, kDeleteBatch, sel.fromMs, sel.toMs, sel.sparedID, rows);
    if (!stmt) return std::unexpected(stmt.error());
    DBTotals removed;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            dbstore::dropTotals();
            return std::unexpected(row.error());
        }
        if (!*row) break;
        removed.count += 1;
        removed.bytes += stmt->integer(0).value_or(0);
    }
    dbstore::subtractFromTotals(removed);
    return removed;
}

// Hands up to `pages` free pages back: live pages from the end of the file
// move into the holes, over the deleted contents, and the file is cut.
// Gives the number of free pages left.
Result<std::int64_t> releasePages(sqlite3* db, std::int64_t pages) {
    const std::string sql = fmt::format("PRAGMA incremental_vacuum({})", pages);
    if (auto released = executeBatch(db, sql.c_str()); !released) return std::unexpected(released.error());
    return queryInteger(db, "PRAGMA freelist_count");
}

// One deletion or release in steps, each sized to what the disk can take.
class Steps {
public:
    explicit Steps(FileFacts facts) : facts_(std::move(facts)) {}

    // Runs one step on the store and sizes the next ones by its time.
    template <class F>
    auto run(F&& step) {
        const auto start = std::chrono::steady_clock::now();
        auto result = withStore(std::forward<F>(step));
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > kStepTime) share_ = std::max(share_ / 2, kMinShare);
        if (took < kStepTime / 4) share_ = std::min(share_ * 2, 1.0);
        return result;
    }

    // Rows for the next deletion step, by the size of the rows so far.
    // Each costs the log a share of a page, and its bytes too where freed
    // pages are zeroed.
    Result<std::int64_t> nextRows(std::int64_t bytesPerRow) {
        const std::int64_t wanted = std::clamp(kStepBytes / std::max<std::int64_t>(bytesPerRow, 1), kMinRowsPerStep,
                                               kMaxRowsPerStep);
        const std::int64_t perRow = facts_.pageSize / 8 + (facts_.releasable ? 0 : bytesPerRow);
        return fit(scaled(wanted), perRow);
    }
    // Pages for the next release step: a moved page is written to the log
    // and later into the file.
    Result<std::int64_t> nextPages() { return fit(scaled(kPagesPerStep), 2 * facts_.pageSize); }
    // Index pages for the next merge step: each is written once and the
    // one it replaces is freed, both through the log.
    Result<std::int64_t> nextTextPages() { return fit(scaled(kTextPagesPerStep), 4 * kTextPageBytes); }
    bool releasable() const { return facts_.releasable; }

private:
    static constexpr double kMinShare = 1.0 / 64;

    std::int64_t scaled(std::int64_t wanted) const {
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(wanted) * share_));
    }

    Result<std::int64_t> fit(std::int64_t wanted, std::int64_t bytesEach) {
        if (std::int64_t n = std::min(wanted, writable() / bytesEach); n > 0) return n;
        (void)truncateStoreLog();
        if (std::int64_t n = std::min(wanted, writable() / bytesEach); n > 0) return n;
        std::error_code ec;
        auto msg = fmt::format("zu wenig freier Speicher ({} frei)",
                               formatBytes(static_cast<std::int64_t>(std::filesystem::space(facts_.folder, ec).available)));
        logAdd("Loeschen angehalten: %s", msg);
        return fail(msg);
    }
    // What a step may write and still leave the reserve free; anything
    // when the disk cannot be asked.
    std::int64_t writable() const {
        std::error_code ec;
        auto space = std::filesystem::space(facts_.folder, ec);
        if (ec) return kLatest;
        return static_cast<std::int64_t>(space.available) - kDiskReserve;
    }

    FileFacts facts_;
    double share_ = 1.0;  // of the full step size
};

Result<Steps> startSteps() {
    auto facts = withStore(fileFacts);
    if (!facts) return std::unexpected(facts.error());
    return Steps(std::move(*facts));
}

// Deletes the selection in steps, oldest first; rows stored in between
// outside it are never touched. Gives what it deleted.
Result<DBTotals> deleteSteps(Steps& steps, const Selection& sel, const DBTotals& expected,
                             const DeleteProgress& progress) {
    DBTotals removed;
    // Without a count to go by, the first step is the smallest.
    std::int64_t bytesPerRow = expected.count > 0 ? expected.bytes / expected.count : kStepBytes / kMinRowsPerStep;
    for (bool finished = false; !finished;) {
        auto rows = steps.nextRows(bytesPerRow);
        if (!rows) return std::unexpected(rows.error());
        auto batch = steps.run([&](sqlite3* db) { return deleteBatch(db, sel, *rows); });
        if (!batch) return std::unexpected(batch.error());
        removed.count += batch->count;
        removed.bytes += batch->bytes;
        finished = batch->count < *rows;
        if (batch->count > 0) bytesPerRow = batch->bytes / batch->count;
        dbstore::checkpointPassive();
        if (progress) progress(removed.count, std::max(expected.count, removed.count));
    }
    return removed;
}

// After rows were deleted their text has left the index by trigger, but
// its words stay in the index's pages until a merge drops them: merged in
// steps until no merge is under way. Then the sessions left empty go.
Status afterRowsDeleted(Steps& steps) {
    for (TextMerge merge;;) {
        auto pages = steps.nextTextPages();
        if (!pages) return std::unexpected(pages.error());
        auto more = steps.run([&](sqlite3* db) { return mergeDeletedTextStep(db, *pages, merge); });
        if (!more) return std::unexpected(more.error());
        dbstore::checkpointPassive();
        if (!*more) break;
    }
    return withStore([](sqlite3* db) -> Status {
        deleteEmptySessions(db);
        return {};
    });
}

Result<std::int64_t> deleteAll(Steps& steps, const Selection& sel, const DeleteProgress& progress) {
    auto expected = dbCountRange(sel.fromMs, sel.toMs);
    auto removed = deleteSteps(steps, sel, expected.value_or(DBTotals{}), progress);
    if (!removed) return std::unexpected(removed.error());
    if (removed->count == 0) return 0;
    if (auto merged = afterRowsDeleted(steps); !merged) return std::unexpected(merged.error());
    return removed->count;
}

Result<std::int64_t> deleteAll(const Selection& sel, const DeleteProgress& progress) {
    auto steps = startSteps();
    if (!steps) return std::unexpected(steps.error());
    return deleteAll(*steps, sel, progress);
}

// Hands every free page back in steps.
Status releaseSteps(Steps& steps) {
    for (;;) {
        auto pages = steps.nextPages();
        if (!pages) return std::unexpected(pages.error());
        auto left = steps.run([&](sqlite3* db) { return releasePages(db, *pages); });
        if (!left) return std::unexpected(left.error());
        dbstore::checkpointPassive();
        if (*left == 0) return {};
    }
}

// The end of every deletion: no deleted image stays readable in the file
// or its log. Where free pages cannot be handed back they were zeroed.
Status finishDeletion(Steps& steps) {
    if (steps.releasable()) {
        if (auto released = releaseSteps(steps); !released) return released;
    }
    // Most of the log is copied first without holding the store: emptying
    // it holds the store and waits for any copy under way.
    dbstore::checkpointPassive();
    return truncateStoreLog();
}

// A full rewrite of the file; the first one also switches it to free
// pages that can be handed back in steps, so it is the last one a
// deletion needs.
Status vacuumWhole(sqlite3* db) {
    auto vacuumed = executeBatch(db, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM");
    if (!vacuumed) return vacuumed;
    dbstore::truncateLog(db);
    return executeBatch(db, "PRAGMA secure_delete=FAST");
}

// The storage limit drains down to 95 % over several calls once it has
// been exceeded; under the store's mutex.
bool limitDraining = false;

// The next rows the storage limit takes, if any: the oldest ones holding
// the excess over 95 % of the limit, never the newest screenshot.
Result<std::optional<Selection>> limitSelection(sqlite3* db, std::int64_t maxBytes) {
    auto totals = dbstore::currentTotals(db);
    if (!totals) return std::unexpected(totals.error());
    const std::int64_t target = maxBytes / 100 * 95;
    limitDraining = totals->bytes > maxBytes || (limitDraining && totals->bytes > target);
    if (!limitDraining) return std::nullopt;
    auto newest = queryInteger(db, kNewestID);
    if (!newest) return std::unexpected(newest.error());
    Selection sel{.sparedID = *newest};
    auto stmt = prepareBound(db, kLimitBoundary, sel.sparedID, totals->bytes - target);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) sel.toMs = stmt->integer(0).value_or(kLatest);
    return sel;
}

}  // namespace

std::int64_t retentionCutoffMillis(TimePoint now, std::int64_t days) {
    // Far beyond any stored capture, and keeps tm_mday in range.
    constexpr std::int64_t maxDays = 1'000'000;
    auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(now);
    auto millis = std::chrono::floor<std::chrono::milliseconds>(now - wholeSeconds).count();
    std::time_t secs = std::chrono::system_clock::to_time_t(wholeSeconds);
    std::tm local = localCalendar(secs);
    local.tm_mday -= static_cast<int>(std::clamp(days, -maxDays, maxDays));
    local.tm_isdst = -1;  // let the moved date decide about daylight-saving time
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000 + millis;
}

Result<std::int64_t> dbCleanup(std::int64_t days, const DeleteProgress& progress) {
    // 0 days means "keep for ever" in the settings; never delete everything.
    if (days <= 0) return 0;
    std::int64_t cutoff = retentionCutoffMillis(std::chrono::system_clock::now(), days);
    auto deleted = deleteAll({.toMs = cutoff - 1}, progress);
    if (!deleted || *deleted == 0) return deleted;
    logAdd("Retention: %d Screenshots geloescht (aelter als %d Tage)", *deleted, days);
    dbMaybeVacuum();
    return deleted;
}

Result<std::int64_t> dbDeleteRange(std::int64_t fromMs, std::int64_t toMs, const DeleteProgress& progress) {
    auto deleted = deleteAll({.fromMs = fromMs, .toMs = toMs}, progress);
    if (!deleted || *deleted == 0) return deleted;
    dbMaybeVacuum();
    logAdd("Manuell geloescht: %d Screenshots im gewaehlten Bereich", *deleted);
    return deleted;
}

Result<std::int64_t> dbEnforceStorageLimit(std::int64_t maxBytes) {
    if (maxBytes <= 0) return 0;
    auto sel = withStore([&](sqlite3* db) { return limitSelection(db, maxBytes); });
    if (!sel) return std::unexpected(sel.error());
    if (!*sel) return 0;
    auto steps = startSteps();
    if (!steps) return std::unexpected(steps.error());
    auto deleted = deleteAll(*steps, **sel, {});
    if (!deleted || *deleted == 0) return deleted;
    if (auto finished = finishDeletion(*steps); !finished) return std::unexpected(finished.error());
    logAdd("Speicherlimit: %d alte Screenshots geloescht", *deleted);
    return deleted;
}

std::optional<std::int64_t> compactionPercent(std::int64_t pageCount, std::int64_t freePages,
                                              std::int64_t pageSize) {
    constexpr std::int64_t minFreeBytes = 64LL << 20;
    if (pageCount <= 0) return std::nullopt;
    if (pageSize * freePages < minFreeBytes) return std::nullopt;
    if (pageCount > 5 * freePages) return std::nullopt;
    return freePages * 100 / pageCount;
}

void dbMaybeVacuum() {
    auto steps = startSteps();
    auto percent = withStore([](sqlite3* db) -> Result<std::optional<std::int64_t>> {
        auto count = queryInteger(db, "PRAGMA page_count");
        if (!count) return std::unexpected(count.error());
        auto free = queryInteger(db, "PRAGMA freelist_count");
        if (!free) return std::unexpected(free.error());
        auto size = queryInteger(db, "PRAGMA page_size");
        if (!size) return std::unexpected(size.error());
        return compactionPercent(*count, *free, *size);
    });
    if (!steps || !percent) return;
    if (*percent) logAdd("Vacuum: %d%% der Datenbank frei, komprimiere...", **percent);
    if (steps->releasable()) {
        if (finishDeletion(*steps) && *percent) logAdd("Datenbank komprimiert (VACUUM)");
    } else if (*percent) {
        (void)dbVacuum();
    } else {
        (void)finishDeletion(*steps);
    }
}

Status dbDeleteEmptySessions() {
    return withStore([](sqlite3* db) -> Status {
        auto deleted = execute(db, kDeleteEmptySessions, dbstore::currentSession());
        if (!deleted) return std::unexpected(deleted.error());
        return {};
    });
}

Status dbVacuum() {
    auto steps = startSteps();
    if (!steps) return std::unexpected(steps.error());
    auto done = steps->releasable() ? finishDeletion(*steps) : withStore(vacuumWhole);
    if (done) logAdd("Datenbank komprimiert (VACUUM)");
    return done;
}
