// The gallery's compact listing and how it follows the store.
#include "core/shotlist.h"

#include <string>

#include "core/dbstore.h"
#include "core/storeconn.h"
#include "core/textquery.h"

using namespace sqlite;

namespace {

// Only the two columns the listing keeps: the covering index idx_ss_list
// answers them in capture order without visiting a table row.
constexpr std::string_view kListAll =
    "SELECT s.id, s.captured_at, 0 FROM screenshots s JOIN sessions ss ON s.session_id = ss.id "
    "ORDER BY s.captured_at";

// ?1 the screen-text query, ?2 the title and program pattern, ?3 the id
// after which rows count.
#define MATCHING_SELECT                                                                              \
    "SELECT s.id, s.captured_at, s.id IN hits FROM screenshots s JOIN sessions ss ON s.session_id = ss.id " \
    "WHERE s.id > ?3 AND (s.window_title LIKE ?2 OR s.process_name LIKE ?2 OR s.id IN hits) "        \
    "ORDER BY s.captured_at"
#define TEXT_HITS "WITH hits AS MATERIALIZED (SELECT rowid FROM screen_text WHERE screen_text MATCH ?1) "
#define NO_HITS "WITH hits AS (SELECT NULL WHERE ?1 IS NULL AND 0) "
constexpr std::string_view kMatching = TEXT_HITS MATCHING_SELECT;
constexpr std::string_view kMatchingNoText = NO_HITS MATCHING_SELECT;
#undef NO_HITS
#undef TEXT_HITS
#undef MATCHING_SELECT

constexpr std::string_view kLastID = "SELECT COALESCE(MAX(id), 0) FROM screenshots";
constexpr std::string_view kCountAfter = "SELECT COUNT(*) FROM screenshots WHERE id > ?";
constexpr std::string_view kDetails =
    "SELECT s.id, ss.name, s.captured_at, s.window_title, s.process_name, s.monitor_count, s.width, s.height "
    "FROM screenshots s JOIN sessions ss ON s.session_id = ss.id WHERE s.id = ?";

// Rows of (id, capture time, in screen text) into `out`.
Status readShots(Statement& stmt, ShotList& out) {
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        auto id = stmt.integer(0);
        if (!id) return std::unexpected(id.error());
        auto ms = stmt.integer(1);
        if (!ms) return std::unexpected(ms.error());
        out.ids.push_back(*id);
        out.capturedMs.push_back(*ms);
        out.inScreenText.push_back(stmt.integer(2).value_or(0) != 0 ? 1 : 0);
    }
}

Result<StoreMark> markOf(sqlite3* db) {
    auto totals = dbstore::currentTotals(db);
    if (!totals) return std::unexpected(totals.error());
    auto last = queryInteger(db, kLastID);
    if (!last) return std::unexpected(last.error());
    return StoreMark{*last, totals->count};
}

Result<std::int64_t> countAfter(sqlite3* db, std::int64_t id) {
    auto stmt = prepareBound(db, kCountAfter, id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->integer(0);
}

void reserve(ShotList& list, std::size_t n) {
    list.ids.reserve(n);
    list.capturedMs.reserve(n);
    list.inScreenText.reserve(n);
}

// The matching rows after `afterID` into `out`.
Status listMatching(sqlite3* db, std::string_view query, std::int64_t afterID, ShotList& out) {
    const TextQuery text = screenTextQuery(query);
    const std::string like = "%" + std::string(query) + "%";
    auto stmt = prepareBound(db, text.match.empty() ? kMatchingNoText : kMatching, std::string_view(text.match),
                             std::string_view(like), afterID);
    if (!stmt) return std::unexpected(stmt.error());
    return readShots(*stmt, out);
}

}  // namespace

void ShotList::append(const ShotList& more) {
    ids.insert(ids.end(), more.ids.begin(), more.ids.end());
    capturedMs.insert(capturedMs.end(), more.capturedMs.begin(), more.capturedMs.end());
    inScreenText.insert(inScreenText.end(), more.inScreenText.begin(), more.inScreenText.end());
}

void ShotList::erase(std::size_t first, std::size_t last) {
    const auto from = std::ptrdiff_t(first), to = std::ptrdiff_t(last);
    ids.erase(ids.begin() + from, ids.begin() + to);
    capturedMs.erase(capturedMs.begin() + from, capturedMs.begin() + to);
    inScreenText.erase(inScreenText.begin() + from, inScreenText.begin() + to);
}

Result<ShotListing> dbListShots(std::string_view query) {
    return dbstore::withStore([&](sqlite3* db) -> Result<ShotListing> {
        ShotListing listing;
        auto mark = markOf(db);
        if (!mark) return std::unexpected(mark.error());
        listing.mark = *mark;
        if (!query.empty()) {
            if (auto listed = listMatching(db, query, 0, listing.shots); !listed) return std::unexpected(listed.error());
            return listing;
        }
        reserve(listing.shots, std::size_t(mark->count));
        auto stmt = Statement::prepare(db, kListAll);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto listed = readShots(*stmt, listing.shots); !listed) return std::unexpected(listed.error());
        return listing;
    });
}

Result<ShotsSince> dbShotsSince(std::string_view query, StoreMark since) {
    return dbstore::withStore([&](sqlite3* db) -> Result<ShotsSince> {
        ShotsSince out;
        auto mark = markOf(db);
        if (!mark) return std::unexpected(mark.error());
        out.mark = *mark;
        auto added = countAfter(db, since.lastID);
        if (!added) return std::unexpected(added.error());
        out.rowsGone = mark->count - *added != since.count;
        if (*added == 0) return out;
        if (auto listed = listMatching(db, query, since.lastID, out.added); !listed) return std::unexpected(listed.error());
        return out;
    });
}

Result<std::optional<DBScreenshot>> dbShotDetails(std::int64_t id) {
    return dbstore::withStore([&](sqlite3* db) -> Result<std::optional<DBScreenshot>> {
        auto stmt = prepareBound(db, kDetails, id);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::nullopt;
        auto shot = readScreenshotColumns(*stmt);
        if (!shot) return std::unexpected(shot.error());
        return std::optional(std::move(*shot));
    });
}
