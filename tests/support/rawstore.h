#pragma once
// Store files written by a connection of the test's own, as another program
// or an earlier version of the recorder leaves them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Runs SQL on the file with a connection of the test's own, as another
// program would, and gives the first column of the last row as a number.
inline std::int64_t sqlOn(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    std::int64_t value = 0;
    auto keep = [](void* out, int, char** cols, char**) {
        *static_cast<std::int64_t*>(out) = cols[0] ? std::stoll(cols[0]) : 0;
        return 0;
    };
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), keep, &value, &err), SQLITE_OK) << (err ? err : "") << ": " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
    return value;
}

// The tables as earlier versions left them: no text tables, no mark.
inline constexpr const char* kEarlierSchema =
    "CREATE TABLE sessions ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, started_at INTEGER NOT NULL );"
    "CREATE TABLE screenshots ( id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id), "
    "captured_at INTEGER NOT NULL, window_title TEXT NOT NULL DEFAULT '', process_name TEXT NOT NULL DEFAULT '', "
    "monitor_count INTEGER NOT NULL DEFAULT 1, width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL "
    "DEFAULT 0, jpeg_data BLOB NOT NULL );"
    "CREATE INDEX idx_ss_time ON screenshots(captured_at);";
