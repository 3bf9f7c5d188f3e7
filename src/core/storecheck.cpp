// Checks an existing file's mark and objects before the store writes to it.
#include "core/storecheck.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "core/sqlite.h"

using namespace sqlite;

namespace {

// "Mrvn" in the header's application id field.
constexpr std::int64_t kApplicationID = 0x4D72766E;
// The schema version in the header's user version field; earlier versions
// of the program left it 0 and no application id.
constexpr std::int64_t kSchemaVersion = 1;

// A table or trigger a store of ours may hold.
struct OwnObject {
    std::string_view type;
    std::string_view name;
    // A table's columns in their order; empty: not compared (virtual tables).
    std::string_view columns;
    // A virtual table whose module keeps its data in tables named "<name>_…".
    bool hasShadowTables = false;
};

// Every table and trigger of the schema, the two tables that every store of
// ours has had first. Indexes on these tables are ours too.
constexpr std::size_t kCoreTables = 2;
constexpr std::array kOwnObjects{
    OwnObject{"table", "sessions", "id,name,started_at"},
    OwnObject{"table", "screenshots",
              "id,session_id,captured_at,window_title,process_name,monitor_count,width,height,jpeg_data"},
    // The screen text: its index, its recognition state and the triggers
    // that keep both with their screenshot.
    OwnObject{"table", "screen_text", "", true},
    OwnObject{"table", "screen_text_state", "id,state,attempts,boxes"},
    OwnObject{"trigger", "screenshots_text_insert", ""},
    OwnObject{"trigger", "screenshots_text_delete", ""},
    // The screenshots and bytes per day and program, and the triggers that
    // count them.
    OwnObject{"table", "shot_days", "day,process_name,shots,bytes"},
    OwnObject{"trigger", "screenshots_days_insert", ""},
    OwnObject{"trigger", "screenshots_days_delete", ""},
};

std::unexpected<Error> foreign() { return fail(kForeignStoreMessage); }

const OwnObject* findOwn(std::string_view type, std::string_view name) {
    for (const auto& own : kOwnObjects)
        if (own.type == type && own.name == name) return &own;
    return nullptr;
}

bool isShadowTable(std::string_view name) {
    for (const auto& own : kOwnObjects)
        if (own.hasShadowTables && name.size() > own.name.size() && name.starts_with(own.name) &&
            name[own.name.size()] == '_')
            return true;
    return false;
}

Result<std::string> columnList(sqlite3* db, std::string_view table) {
    auto stmt = prepareBound(
        db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info(?) ORDER BY cid)", table);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->textOrEmpty(0) : std::string();
}

// True when the schema object is one of ours with the columns it must have.
Result<bool> isOwnObject(sqlite3* db, std::string_view type, std::string_view name, std::string_view table) {
    if (name.starts_with("sqlite_")) return true;  // SQLite's own bookkeeping
    if (type == "index") return findOwn("table", table) != nullptr || isShadowTable(table);
    if (type == "table" && isShadowTable(name)) return true;
    const OwnObject* own = findOwn(type, name);
    if (!own) return false;
    if (own->columns.empty()) return true;
    auto columns = columnList(db, name);
    if (!columns) return std::unexpected(columns.error());
    return *columns == own->columns;
}

// How many of the core tables the file holds; fails on any object that is
// not ours.
Result<std::size_t> countCoreTables(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT type, name, tbl_name FROM sqlite_schema");
    if (!stmt) return std::unexpected(stmt.error());
    std::size_t core = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return core;
        const std::string type = stmt->textOrEmpty(0), name = stmt->textOrEmpty(1);
        auto own = isOwnObject(db, type, name, stmt->textOrEmpty(2));
        if (!own) return std::unexpected(own.error());
        if (!*own) return foreign();
        for (std::size_t i = 0; i < kCoreTables; ++i)
            if (type == kOwnObjects[i].type && name == kOwnObjects[i].name) ++core;
    }
}

}  // namespace

std::string storeFilePath(const std::string& outputDir) {
    return (std::filesystem::path(outputDir) / "recorder.db").string();
}

Status checkStoreHeader(const std::string& path) {
    static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    char head[sizeof kMagic] = {};
    in.read(head, sizeof head);
    if (in.gcount() == 0) return {};
    if (in.gcount() != sizeof head || std::memcmp(head, kMagic, sizeof head) != 0) return foreign();
    return {};
}

Result<StoreState> inspectStore(sqlite3* db) {
    auto appID = queryInteger(db, "PRAGMA application_id");
    if (!appID) return std::unexpected(appID.error());
    auto version = queryInteger(db, "PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    auto core = countCoreTables(db);
    if (!core) return std::unexpected(core.error());

    if (*appID == kApplicationID) return *version >= kSchemaVersion ? StoreState::ours : StoreState::toMark;
    if (*appID != 0 || *version != 0) return foreign();
    // Unmarked: a new file holds nothing, one of an earlier version our
    // tables.
    auto objects = queryInteger(db, "SELECT COUNT(*) FROM sqlite_schema");
    if (!objects) return std::unexpected(objects.error());
    if (*objects == 0 || *core == kCoreTables) return StoreState::toMark;
    return foreign();
}

std::string storeMarkStatements() {
    return fmt::format("PRAGMA application_id={}; PRAGMA user_version={};", kApplicationID, kSchemaVersion);
}

Result<std::string> checkStoreIntegrity(sqlite3* db) {
    constexpr int maxProblems = 3;
    std::string problems;
    auto report = [&](std::string_view problem) { problems += (problems.empty() ? "" : "; ") + std::string(problem); };
    // Damage bad enough makes the check itself fail: that is a finding too.
    auto damaged = [&] {
        const int code = sqlite3_errcode(db);
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    };
    auto stmt = Statement::prepare(db, fmt::format("PRAGMA quick_check({})", maxProblems));
    if (!stmt) {
        if (!damaged()) return std::unexpected(stmt.error());
        report(stmt.error().msg);
        return problems;
    }
    for (;;) {
        auto row = stmt->step();
        if (!row && !damaged()) return std::unexpected(row.error());
        if (!row) report(row.error().msg);
        if (!row || !*row) return problems;
        if (const std::string line = stmt->textOrEmpty(0); line != "ok") report(line);
    }
}
