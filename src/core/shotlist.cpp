// The gallery's compact listing and how it follows the store.
#include "core/shotlist.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/dbstore.h"
#include "core/storeconn.h"
#include "core/textquery.h"

using namespace sqlite;

namespace {

// Each statement hands its rows to collect_shot, which appends them to the
// list bound as ?4: a million rows reach the program within one step
// instead of a step each. ?1 is the screen-text query, ?2 the title and
// program pattern, ?3 the id after which rows count. The only index that
// covers the columns, idx_ss_list, gives them in capture order.
#define COLLECT "SELECT collect_shot(?4, s.id, s.captured_at) "
#define FROM_LISTED "FROM screenshots s JOIN sessions ss ON s.session_id = ss.id "
constexpr std::string_view kListAll = COLLECT FROM_LISTED;
// A whole search walks idx_ss_list: its id condition is kept from the
// rowid (the unary plus), which would otherwise walk the table's image
// pages. Rows since a listing are few: there the rowid finds them.
#define MATCHING_SELECT(ID)                                                  \
    COLLECT FROM_LISTED "WHERE " ID " > ?3 AND "                             \
    "(s.window_title LIKE ?2 OR s.process_name LIKE ?2 OR s.id IN hits)"
#define TEXT_HITS "WITH hits AS MATERIALIZED (SELECT rowid FROM screen_text WHERE screen_text MATCH ?1) "
#define NO_HITS "WITH hits AS (SELECT NULL WHERE ?1 IS NULL AND 0) "
constexpr std::string_view kMatching = TEXT_HITS MATCHING_SELECT("+s.id");
constexpr std::string_view kMatchingNoText = NO_HITS MATCHING_SELECT("+s.id");
constexpr std::string_view kMatchingSince = TEXT_HITS MATCHING_SELECT("s.id");
constexpr std::string_view kMatchingSinceNoText = NO_HITS MATCHING_SELECT("s.id");
#undef NO_HITS
#undef TEXT_HITS
#undef MATCHING_SELECT
#undef FROM_LISTED
#undef COLLECT
constexpr const char* kListType = "ShotList";
// The screenshots whose text matched, to flag them in a listing: asked
// apart, since a flag computed in the listing's statement costs a lookup
// for every row listed.
constexpr std::string_view kTextHits = "SELECT rowid FROM screen_text WHERE screen_text MATCH ? ORDER BY rowid";

constexpr std::string_view kLastID = "SELECT COALESCE(MAX(id), 0) FROM screenshots";
constexpr std::string_view kCountAfter = "SELECT COUNT(*) FROM screenshots WHERE id > ?";
constexpr std::string_view kDetails =
    "SELECT s.id, ss.name, s.captured_at, s.window_title, s.process_name, s.monitor_count, s.width, s.height "
    "FROM screenshots s JOIN sessions ss ON s.session_id = ss.id WHERE s.id = ?";

// collect_shot(list, id, captured at): one row onto the list; a row whose
// id or time is not an integer fails the statement.
void collectShot(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* list = static_cast<ShotList*>(sqlite3_value_pointer(argv[0], kListType));
    if (!list) return sqlite3_result_error(ctx, "collect_shot: no list", -1);
    if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_type(argv[2]) != SQLITE_INTEGER)
        return sqlite3_result_error(ctx, "id or captured_at: not an integer", -1);
    list->ids.push_back(sqlite3_value_int64(argv[1]));
    list->capturedMs.push_back(sqlite3_value_int64(argv[2]));
    list->inScreenText.push_back(0);
}
void collectNothing(sqlite3_context*) {}

// The index gives the rows in capture order; should a query plan ever
// deliver them otherwise, they are put in order here.
void sortByTime(ShotList& list) {
    if (std::is_sorted(list.capturedMs.begin(), list.capturedMs.end())) return;
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return list.capturedMs[a] < list.capturedMs[b]; });
    ShotList sorted;
    for (std::size_t i : order) {
        sorted.ids.push_back(list.ids[i]);
        sorted.capturedMs.push_back(list.capturedMs[i]);
        sorted.inScreenText.push_back(list.inScreenText[i]);
    }
    list = std::move(sorted);
}

// collect_shot for the statements of this connection; before they are
// prepared.
Status offerCollector(sqlite3* db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    if (sqlite3_create_function_v2(db, "collect_shot", 3, flags, nullptr, nullptr, collectShot, collectNothing,
                                   nullptr) != SQLITE_OK)
        return dbError(db);
    return {};
}

// Runs one of the statements above, its other parameters bound, into `out`.
Status collect(Statement& stmt, ShotList& out) {
    if (auto bound = stmt.bindPointer(4, &out, kListType); !bound) return bound;
    if (auto done = stmt.step(); !done) return std::unexpected(done.error());
    sortByTime(out);
    return {};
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

// Flags the screenshots of `list` whose screen text matched `match`.
Status flagTextHits(sqlite3* db, std::string_view match, ShotList& list) {
    auto hits = queryIntegers(db, kTextHits, match);
    if (!hits) return std::unexpected(hits.error());
    if (hits->empty()) return {};
    for (std::size_t i = 0; i < list.size(); ++i)
        list.inScreenText[i] = std::binary_search(hits->begin(), hits->end(), list.ids[i]) ? 1 : 0;
    return {};
}

// The matching rows after `afterID` into `out`.
Status listMatching(sqlite3* db, std::string_view query, std::int64_t afterID, ShotList& out) {
    const TextQuery text = screenTextQuery(query);
    const std::string like = "%" + std::string(query) + "%";
    if (auto offered = offerCollector(db); !offered) return offered;
    const bool hasText = !text.match.empty();
    const std::string_view sql = afterID == 0 ? (hasText ? kMatching : kMatchingNoText)
                                              : (hasText ? kMatchingSince : kMatchingSinceNoText);
    auto stmt = prepareBound(db, sql, std::string_view(text.match), std::string_view(like), afterID);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto listed = collect(*stmt, out); !listed) return listed;
    return hasText ? flagTextHits(db, text.match, out) : Status{};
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
        if (auto offered = offerCollector(db); !offered) return std::unexpected(offered.error());
        auto stmt = Statement::prepare(db, kListAll);
        if (!stmt) return std::unexpected(stmt.error());
        if (auto listed = collect(*stmt, listing.shots); !listed) return std::unexpected(listed.error());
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
