// The SQLite layer's calls that need no template.
#include "core/sqlite.h"

namespace sqlite {

std::unexpected<Error> dbError(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

Status executeBatch(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return dbError(db);
    return {};
}

Result<std::int64_t> queryInteger(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("sql: no rows in result set");
    return stmt->integer(0);
}

}  // namespace sqlite
