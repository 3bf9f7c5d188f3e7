// The screen-text tables: the recognizer's queue, words, boxes and search.
#include "core/textindex.h"

#include <algorithm>
#include <optional>
#include <ranges>

#include <fmt/format.h>

#include "core/sqlite.h"
#include "core/storeconn.h"
#include "core/textquery.h"

using namespace sqlite;

namespace {

// Every screenshot has one state row from its insertion on: pending (0),
// indexed (1) or failed (2); the boxes of an indexed one sit beside it. The
// partial index holds the pending ones alone, so the next job and the
// backlog never walk the indexed rows. The triggers keep text and state
// with their screenshot, in the transaction of whatever deletes it.
constexpr const char* kTextTables =
    "CREATE VIRTUAL TABLE screen_text USING fts5(words, bigrams, "
    "tokenize = \"unicode61 remove_diacritics 2 categories 'L* N* Co M*'\");"
    "CREATE TABLE screen_text_state ( id INTEGER PRIMARY KEY, state INTEGER NOT NULL DEFAULT 0, "
    "attempts INTEGER NOT NULL DEFAULT 0, boxes BLOB );"
    "CREATE INDEX idx_text_pending ON screen_text_state(id) WHERE state = 0;"
    "CREATE TRIGGER screenshots_text_insert AFTER INSERT ON screenshots BEGIN "
    "INSERT INTO screen_text_state (id) VALUES (new.id); END;"
    "CREATE TRIGGER screenshots_text_delete AFTER DELETE ON screenshots BEGIN "
    "DELETE FROM screen_text WHERE rowid = old.id; DELETE FROM screen_text_state WHERE id = old.id; END;"
    "INSERT INTO screen_text_state (id) SELECT id FROM screenshots;";

constexpr std::string_view kHasTextTables =
    "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'screen_text_state'";

// Pending is 0: the column's default and the partial index's condition.
constexpr int stateIndexed = 1, stateFailed = 2;
constexpr int maxAttempts = 2;

constexpr std::string_view kNextJob =
    "SELECT t.id, s.width, s.height, s.monitor_count, t.attempts FROM screen_text_state t "
    "JOIN screenshots s ON s.id = t.id WHERE t.state = 0 ORDER BY t.id DESC LIMIT 1";
constexpr std::string_view kIndexBytes =
    "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE aggregate = 1 AND name IN ('screen_text_data', "
    "'screen_text_idx', 'screen_text_content', 'screen_text_docsize', 'screen_text_config', "
    "'screen_text_state', 'idx_text_pending')";
constexpr std::string_view kBacklog = "SELECT COUNT(*) FROM screen_text_state WHERE state = 0";
constexpr std::string_view kMarkIndexed =
    "UPDATE screen_text_state SET state = ?, boxes = ? WHERE id = ?";
constexpr std::string_view kDropText = "DELETE FROM screen_text WHERE rowid = ?";
constexpr std::string_view kInsertText = "INSERT INTO screen_text (rowid, words, bigrams) VALUES (?, ?, ?)";
constexpr std::string_view kMarkFailed =
    "UPDATE screen_text_state SET attempts = attempts + 1, state = CASE WHEN attempts + 1 >= ? THEN ? "
    "ELSE state END WHERE id = ?";
constexpr std::string_view kWords =
    "SELECT t.boxes, (SELECT words FROM screen_text WHERE rowid = t.id) FROM screen_text_state t "
    "WHERE t.id = ?";

#define SEARCH_SELECT                                                                             \
    "SELECT s.id, ss.name, s.captured_at, s.window_title, s.process_name, s.monitor_count, "      \
    "s.width, s.height, s.id IN hits FROM screenshots s JOIN sessions ss ON s.session_id = ss.id " \
    "WHERE s.window_title LIKE ?2 OR s.process_name LIKE ?2 OR s.id IN hits ORDER BY s.captured_at"
#define TEXT_HITS "WITH hits AS MATERIALIZED (SELECT rowid FROM screen_text WHERE screen_text MATCH ?1) "
#define NO_HITS "WITH hits AS (SELECT NULL WHERE ?1 IS NULL AND 0) "
constexpr std::string_view kSearchOldest = TEXT_HITS SEARCH_SELECT;
constexpr std::string_view kSearchNewest = TEXT_HITS SEARCH_SELECT " DESC";
constexpr std::string_view kSearchOldestNoText = NO_HITS SEARCH_SELECT;
constexpr std::string_view kSearchNewestNoText = NO_HITS SEARCH_SELECT " DESC";
#undef NO_HITS
#undef TEXT_HITS
#undef SEARCH_SELECT

constexpr std::string_view kSnippet =
    "SELECT snippet(screen_text, 0, '', '', '…', 12) FROM screen_text WHERE screen_text MATCH ? "
    "AND rowid = ?";
// Word starts and ends marked with control characters no word holds.
constexpr std::string_view kHighlight =
    "SELECT highlight(screen_text, 0, char(1), char(2)) FROM screen_text WHERE screen_text MATCH ? "
    "AND rowid = ?";

// Runs `work` as one transaction: committed when it succeeds, else rolled
// back.
Status inTransaction(sqlite3* db, const std::function<Status(sqlite3*)>& work) {
    if (auto begun = executeBatch(db, "BEGIN IMMEDIATE"); !begun) return begun;
    auto done = work(db);
    if (done) done = executeBatch(db, "COMMIT");
    if (!done) (void)executeBatch(db, "ROLLBACK");
    return done;
}

// Runs a query that gives at most one text; empty when it gives no row.
template <class... Args>
Result<std::string> queryText(sqlite3* db, std::string_view sql, const Args&... args) {
    auto stmt = prepareBound(db, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->textOrEmpty(0) : std::string();
}

Result<TextJob> readJob(const Statement& stmt) {
    TextJob job;
    auto id = stmt.integer(0);
    if (!id) return std::unexpected(id.error());
    job.id = *id;
    job.width = static_cast<std::int32_t>(stmt.integer(1).value_or(0));
    job.height = static_cast<std::int32_t>(stmt.integer(2).value_or(0));
    job.monitorCount = static_cast<std::int32_t>(stmt.integer(3).value_or(0));
    job.attempts = static_cast<std::int32_t>(stmt.integer(4).value_or(0));
    return job;
}

Status storeWords(sqlite3* db, std::int64_t id, std::span<const ScreenWord> words) {
    auto boxes = encodeBoxes(words);
    auto marked = execute(db, kMarkIndexed, std::int64_t{stateIndexed}, std::span<const unsigned char>(boxes), id);
    if (!marked) return std::unexpected(marked.error());
    // No state row: the screenshot was deleted while it was being read.
    if (*marked == 0) return {};
    if (auto dropped = execute(db, kDropText, id); !dropped) return std::unexpected(dropped.error());
    if (words.empty()) return {};
    std::string joined = joinedWords(words), pairs = characterPairs(words);
    auto inserted = execute(db, kInsertText, id, std::string_view(joined), std::string_view(pairs));
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

Result<std::vector<SearchHit>> collectHits(sqlite3* db, std::string_view sql, std::string_view match,
                                           std::string_view like) {
    auto stmt = prepareBound(db, sql, match, like);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<SearchHit> hits;
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return hits;
        auto shot = readScreenshotColumns(*stmt);
        if (!shot) return std::unexpected(shot.error());
        hits.push_back(SearchHit{std::move(*shot), stmt->integer(8).value_or(0) != 0});
    }
}

}  // namespace

Status initTextSchema(sqlite3* db) {
    auto present = queryInteger(db, kHasTextTables);
    if (!present) return std::unexpected(present.error());
    if (*present > 0) return {};
    // Inside the caller's transaction when it has one.
    if (!sqlite3_get_autocommit(db)) return executeBatch(db, kTextTables);
    return inTransaction(db, [](sqlite3* conn) { return executeBatch(conn, kTextTables); });
}

namespace {

// The index's structure record: a 4-byte cookie, then varints: the number
// of levels, of segments, a write counter, and for each level the number
// of its segments that a merge under way takes, its segment count and
// three numbers per segment. Gives the first of these per level; empty
// when the record cannot be read.
std::vector<std::int64_t> mergeInputsPerLevel(std::span<const unsigned char> record) {
    std::size_t at = 4;
    auto next = [&]() -> std::optional<std::int64_t> {
        std::uint64_t value = 0;
        for (int i = 0; i < 9 && at < record.size(); ++i) {
            const unsigned char byte = record[at++];
            if (i == 8) return static_cast<std::int64_t>((value << 8) | byte);
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80)) return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    };
    auto levels = next();
    if (!levels || !next() || !next()) return {};
    std::vector<std::int64_t> inputs;
    for (std::int64_t level = 0; level < *levels; ++level) {
        auto merging = next(), segments = next();
        if (!merging || !segments) return {};
        inputs.push_back(*merging);
        for (std::int64_t n = 0; n < *segments * 3; ++n)
            if (!next()) return {};
    }
    return inputs;
}

Result<std::vector<std::int64_t>> textMergeInputs(sqlite3* db) {
    auto stmt = prepareBound(db, "SELECT block FROM screen_text_data WHERE id = 10");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::vector<std::int64_t>{};
    return mergeInputsPerLevel(stmt->blob(0));
}

Status runMerge(sqlite3* db, std::int64_t pages) {
    const std::string merge = fmt::format("INSERT INTO screen_text (screen_text, rank) VALUES ('merge', {})", pages);
    return executeBatch(db, merge.c_str());
}

}  // namespace

// A deleted screenshot's words stay in the index's segments, beside a
// deletion mark, until a merge meets both; only a merge into the oldest
// level also drops the mark, which holds the word too. A negative page
// count gathers every segment into one such merge, positive ones go on
// with the merge under way. Merges also start on any level of two
// segments (usermerge 2): with more, a busier lower level that is not
// merged would keep the gathered merge waiting for good.
Result<bool> mergeDeletedTextStep(sqlite3* db, std::int64_t pages, TextMerge& merge) {
    if (merge.level < 0) {
        auto set = executeBatch(db, "INSERT INTO screen_text (screen_text, rank) VALUES ('usermerge', 2)");
        if (!set) return std::unexpected(set.error());
    }
    if (auto merged = runMerge(db, merge.level < 0 ? -pages : pages); !merged) return std::unexpected(merged.error());
    auto inputs = textMergeInputs(db);
    if (!inputs) return std::unexpected(inputs.error());
    // The gathered merge reads the highest level that has one under way;
    // it may also have ended in this step.
    if (merge.level < 0) {
        auto last = std::ranges::find_if(std::views::reverse(*inputs), [](std::int64_t n) { return n > 0; });
        if (last == std::views::reverse(*inputs).end()) return false;
        merge.level = static_cast<int>(std::distance(last, std::views::reverse(*inputs).end())) - 1;
    }
    return merge.level < std::ssize(*inputs) && (*inputs)[merge.level] > 0;
}

Result<std::optional<TextJob>> dbNextTextJob() {
    std::optional<TextJob> job;
    auto done = withStoreConnection([&](sqlite3* db) -> Status {
        auto stmt = prepareBound(db, kNextJob);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto read = readJob(*stmt);
        if (!read) return std::unexpected(read.error());
        job = *read;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return job;
}

Status dbStoreScreenText(std::int64_t id, std::span<const ScreenWord> words) {
    return withStoreConnection([&](sqlite3* db) {
        return inTransaction(db, [&](sqlite3* conn) { return storeWords(conn, id, words); });
    });
}

Status dbMarkTextAttemptFailed(std::int64_t id) {
    return withStoreConnection([&](sqlite3* db) -> Status {
        auto marked = execute(db, kMarkFailed, std::int64_t{maxAttempts}, std::int64_t{stateFailed}, id);
        if (!marked) return std::unexpected(marked.error());
        return {};
    });
}

Result<std::vector<ScreenWord>> dbScreenWords(std::int64_t id) {
    std::vector<ScreenWord> words;
    auto done = withStoreConnection([&](sqlite3* db) -> Status {
        auto stmt = prepareBound(db, kWords, id);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        for (std::string& text : splitWords(stmt->textOrEmpty(1))) words.push_back(ScreenWord{std::move(text)});
        if (!decodeBoxes(stmt->blob(0), words)) return fail("screen text: boxes do not match the words");
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return words;
}

namespace {

Result<std::int64_t> countOnStore(std::string_view sql) {
    std::int64_t count = 0;
    auto done = withStoreConnection([&](sqlite3* db) -> Status {
        auto n = queryInteger(db, sql);
        if (!n) return std::unexpected(n.error());
        count = *n;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return count;
}

// The text of a query on the store's connection, for a screenshot's match.
Result<std::string> textOnStore(std::string_view sql, std::string_view match, std::int64_t id) {
    std::string text;
    auto done = withStoreConnection([&](sqlite3* db) -> Status {
        auto found = queryText(db, sql, match, id);
        if (!found) return std::unexpected(found.error());
        text = std::move(*found);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return text;
}

}  // namespace

Result<std::int64_t> dbTextBacklog() { return countOnStore(kBacklog); }

Result<std::int64_t> dbTextIndexBytes() { return countOnStore(kIndexBytes); }

Result<bool> dbHasScreenText() {
    auto tables = countOnStore(kHasTextTables);
    if (!tables) return std::unexpected(tables.error());
    return *tables > 0;
}

Result<std::vector<SearchHit>> dbSearch(std::string_view query, SearchOrder order) {
    TextQuery text = screenTextQuery(query);
    bool newest = order == SearchOrder::newestFirst;
    std::string like = "%" + std::string(query) + "%";
    std::vector<SearchHit> hits;
    auto done = withStoreConnection([&](sqlite3* db) -> Status {
        // A store read only, from before the screen text, has no text tables.
        auto hasText = queryInteger(db, kHasTextTables);
        if (!hasText) return std::unexpected(hasText.error());
        bool withText = !text.match.empty() && *hasText > 0;
        std::string_view sql = withText ? (newest ? kSearchNewest : kSearchOldest)
                                        : (newest ? kSearchNewestNoText : kSearchOldestNoText);
        auto found = collectHits(db, sql, text.match, like);
        if (!found) return std::unexpected(found.error());
        hits = std::move(*found);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return hits;
}

Result<std::string> dbTextSnippet(std::int64_t id, std::string_view query) {
    TextQuery text = screenTextQuery(query);
    if (text.match.empty()) return std::string();
    auto snippet = textOnStore(kSnippet, text.match, id);
    if (snippet) std::ranges::replace(*snippet, '\n', ' ');
    return snippet;
}

Result<std::vector<std::size_t>> dbMatchedWords(std::int64_t id, std::string_view query) {
    TextQuery text = screenTextQuery(query);
    if (text.match.empty()) return std::vector<std::size_t>{};
    auto marked = textOnStore(kHighlight, text.match, id);
    if (!marked) return std::unexpected(marked.error());
    auto words = splitWords(*marked);
    std::vector<std::size_t> matched = wordsUnderRuns(std::vector<std::string_view>(words.begin(), words.end()),
                                                      text.unspacedRuns);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].contains('\x01')) matched.push_back(i);
    std::ranges::sort(matched);
    auto [first, last] = std::ranges::unique(matched);
    matched.erase(first, last);
    return matched;
}
