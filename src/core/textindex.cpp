// A plain stand-in for the store's screen-text functions, so the recognizer
// runs end to end: one row of state and words per screenshot read. The
// full-text index replaces it.
#include "core/textindex.h"

#include "core/db.h"
#include "core/sqlite.h"
#include "core/textprotocol.h"

using namespace sqlite;

namespace {

constexpr int stateFailed = 2, stateIndexed = 1, attemptsAllowed = 2;

constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS screen_text_state ( screenshot_id INTEGER PRIMARY KEY, state INTEGER NOT NULL "
    "DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0, words BLOB );";
constexpr std::string_view kPending =
    "FROM screenshots s LEFT JOIN screen_text_state t ON t.screenshot_id = s.id WHERE COALESCE(t.state, 0) = 0";

template <class F>
auto onTable(F&& fn) {
    using R = decltype(fn(std::declval<sqlite3*>()));
    R out = fail("sql: database is closed");
    Status ran = dbWithConnection([&](sqlite3* db) -> Status {
        if (auto s = executeBatch(db, kTable); !s) return s;
        out = fn(db);
        return {};
    });
    if (!ran) return R(std::unexpected(ran.error()));
    return out;
}

}  // namespace

Result<std::optional<TextJob>> dbNextTextJob() {
    return onTable([](sqlite3* db) -> Result<std::optional<TextJob>> {
        auto stmt = Statement::prepare(db, std::string("SELECT s.id, s.width, s.height, s.monitor_count, "
                                                       "COALESCE(t.attempts, 0) ") +
                                               std::string(kPending) + " ORDER BY s.captured_at DESC, s.id DESC LIMIT 1");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<TextJob>();
        auto col = [&](int i) { return stmt->integer(i).value_or(0); };
        return std::optional<TextJob>(TextJob{col(0), std::int32_t(col(1)), std::int32_t(col(2)),
                                              std::int32_t(col(3)), std::int32_t(col(4))});
    });
}

Status dbStoreScreenText(std::int64_t id, std::span<const ScreenWord> words) {
    std::vector<std::uint8_t> blob = encodeTextWords(words);
    return onTable([&](sqlite3* db) -> Status {
        auto n = execute(db,
                         "INSERT INTO screen_text_state (screenshot_id, state, words) VALUES (?, ?, ?) "
                         "ON CONFLICT(screenshot_id) DO UPDATE SET state = excluded.state, words = excluded.words",
                         id, std::int64_t(stateIndexed), std::span<const unsigned char>(blob));
        if (!n) return std::unexpected(n.error());
        return {};
    });
}

Status dbMarkTextAttemptFailed(std::int64_t id) {
    return onTable([&](sqlite3* db) -> Status {
        auto n = execute(db,
                         "INSERT INTO screen_text_state (screenshot_id, attempts) VALUES (?, 1) "
                         "ON CONFLICT(screenshot_id) DO UPDATE SET attempts = attempts + 1, "
                         "state = CASE WHEN attempts + 1 >= ? THEN ? ELSE state END",
                         id, std::int64_t(attemptsAllowed), std::int64_t(stateFailed));
        if (!n) return std::unexpected(n.error());
        return {};
    });
}

Result<std::vector<ScreenWord>> dbScreenWords(std::int64_t id) {
    return onTable([&](sqlite3* db) -> Result<std::vector<ScreenWord>> {
        auto stmt = prepareBound(db, "SELECT words FROM screen_text_state WHERE screenshot_id = ? AND state = 1", id);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::vector<ScreenWord>();
        std::vector<unsigned char> blob = stmt->blob(0);
        if (blob.size() < textHeadBytes) return fail("texterkennung: gespeicherte woerter beschaedigt");
        return decodeTextWords(std::span<const std::uint8_t>(blob).subspan(textHeadBytes));
    });
}

Result<std::int64_t> dbTextBacklog() {
    return onTable([](sqlite3* db) { return queryInteger(db, std::string("SELECT COUNT(*) ") + std::string(kPending)); });
}
