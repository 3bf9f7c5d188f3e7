#include "support/storedshots.h"

#include <sqlite3.h>

std::optional<std::int64_t> storedScreenshots(const std::filesystem::path& dbFile) {
    sqlite3* db = nullptr;
    std::optional<std::int64_t> count;
    if (sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM screenshots", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

std::optional<std::string> storedText(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    std::optional<std::string> text;
    if (sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            text = chars ? chars : "";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return text;
}
