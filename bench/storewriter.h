#pragma once
// Writes a benchmark's store straight into its file, one transaction for
// all rows and no syncing, with the program's own schema already in place
// (the store must be closed meanwhile). Any failure ends the benchmark.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

class StoreWriter {
public:
    explicit StoreWriter(const std::filesystem::path& file) {
        check(sqlite3_open(file.string().c_str(), &db_));
        check(sqlite3_exec(db_, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr));
        check(sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO sessions (id, name, started_at) VALUES (?, ?, ?)", -1,
                                 &session_, nullptr));
        check(sqlite3_prepare_v2(db_,
                                 "INSERT INTO screenshots (session_id, captured_at, window_title, process_name, "
                                 "monitor_count, width, height, jpeg_data) VALUES (?, ?, ?, ?, 1, ?, ?, ?)",
                                 -1, &shot_, nullptr));
    }
    ~StoreWriter() {
        sqlite3_finalize(session_);
        sqlite3_finalize(shot_);
        check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_close(db_);
    }
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // A session of that id unless one is stored already.
    void session(std::int64_t id, const std::string& name, std::int64_t startedAt) {
        sqlite3_bind_int64(session_, 1, id);
        sqlite3_bind_text(session_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(session_, 3, startedAt);
        run(session_);
    }
    void shot(std::int64_t sessionID, std::int64_t capturedMs, const std::string& title, const std::string& program,
              int width, int height, std::span<const unsigned char> jpeg) {
        sqlite3_bind_int64(shot_, 1, sessionID);
        sqlite3_bind_int64(shot_, 2, capturedMs);
        sqlite3_bind_text(shot_, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(shot_, 4, program.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(shot_, 5, width);
        sqlite3_bind_int(shot_, 6, height);
        sqlite3_bind_blob(shot_, 7, jpeg.data(), static_cast<int>(jpeg.size()), SQLITE_STATIC);
        run(shot_);
    }

private:
    void run(sqlite3_stmt* stmt) {
        check(sqlite3_step(stmt));
        sqlite3_reset(stmt);
    }
    void check(int rc) const {
        if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
        std::fprintf(stderr, "bench store: %s\n", sqlite3_errmsg(db_));
        std::abort();
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* session_ = nullptr;
    sqlite3_stmt* shot_ = nullptr;
};
