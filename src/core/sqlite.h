#pragma once
// A thin RAII layer over the SQLite C API: connections, prepared statements
// with bound values, and the few ways the store runs SQL.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

std::unexpected<Error> dbError(sqlite3* db);

// One prepared statement. Texts and blobs are bound without copying, so the
// bound values must outlive the run (they always do: a statement lives
// inside the function that binds it).
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
            SQLITE_OK)
            return dbError(db);
        return Statement(db, raw);
    }

    template <class... Args>
    Status bindAll(const Args&... args) {
        int rc = SQLITE_OK;
        int index = 0;
        ((rc = rc == SQLITE_OK ? bind(++index, args) : rc), ...);
        if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
        return {};
    }

    // Hands the statement a pointer of the program's own, which only a
    // function that knows `type` can read back.
    Status bindPointer(int index, void* pointer, const char* type) {
        if (sqlite3_bind_pointer(stmt_.get(), index, pointer, type, nullptr) != SQLITE_OK) return dbError(db_);
        return {};
    }
    // True while a row is available, false at the end.
    Result<bool> step() {
        int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return dbError(db_);
    }

    Result<std::int64_t> integer(int col) const {
        if (sqlite3_column_type(stmt_.get(), col) != SQLITE_INTEGER)
            return fail(columnName(col) + ": not an integer");
        return sqlite3_column_int64(stmt_.get(), col);
    }
    Result<std::string> text(int col) const {
        if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL)
            return fail(columnName(col) + ": NULL is not a text");
        return textOrEmpty(col);
    }
    std::string textOrEmpty(int col) const {
        auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
        return chars ? std::string(chars, sqlite3_column_bytes(stmt_.get(), col)) : std::string();
    }
    std::vector<unsigned char> blob(int col) const {
        auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_.get(), col));
        return bytes ? std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(stmt_.get(), col))
                     : std::vector<unsigned char>();
    }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    std::string columnName(int col) const {
        const char* name = sqlite3_column_name(stmt_.get(), col);
        return "column " + (name ? std::string(name) : std::to_string(col));
    }

    // Empty texts and blobs get a non-null pointer: SQLite binds a null
    // pointer as NULL, which the NOT NULL columns would refuse.
    int bind(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_.get(), index, value); }
    int bind(int index, std::string_view value) {
        return sqlite3_bind_text64(stmt_.get(), index, value.empty() ? "" : value.data(), value.size(),
                                   SQLITE_STATIC, SQLITE_UTF8);
    }
    int bind(int index, std::span<const unsigned char> value) {
        static const unsigned char none = 0;
        return sqlite3_bind_blob64(stmt_.get(), index, value.empty() ? &none : value.data(), value.size(),
                                   SQLITE_STATIC);
    }

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
};

template <class... Args>
Result<Statement> prepareBound(sqlite3* db, std::string_view sql, const Args&... args) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return stmt;
    if (auto bound = stmt->bindAll(args...); !bound) return std::unexpected(bound.error());
    return stmt;
}

// Runs a statement that returns no rows; gives the number of changed rows.
template <class... Args>
Result<std::int64_t> execute(sqlite3* db, std::string_view sql, const Args&... args) {
    auto stmt = prepareBound(db, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return sqlite3_changes64(db);
    }
}

// Runs a statement that gives one integer a row; gives them in row order.
template <class... Args>
Result<std::vector<std::int64_t>> queryIntegers(sqlite3* db, std::string_view sql, const Args&... args) {
    auto stmt = prepareBound(db, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::int64_t> values;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return values;
        values.push_back(stmt->integer(0).value_or(0));
    }
}

// Runs a semicolon-separated batch of statements without parameters.
Status executeBatch(sqlite3* db, const char* sql);

// Runs a statement that gives one integer, such as a pragma read.
Result<std::int64_t> queryInteger(sqlite3* db, std::string_view sql);

}  // namespace sqlite
