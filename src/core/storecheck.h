#pragma once
// Telling a store of this program from any other SQLite file before anything
// writes to it: the mark in the file's header and the objects a store of
// ours may hold.
#include <sqlite3.h>

#include <string>

#include "base/error.h"

// The store's file in the output folder.
std::string storeFilePath(const std::string& outputDir);

// The message of every refusal: the file is left exactly as it was.
inline constexpr const char* kForeignStoreMessage = "keine Datenbank dieses Programms";

// Checks the first bytes of the file at `path`: nothing or an empty file is
// fine (a new store), anything but an SQLite header is refused. SQLite
// itself would take a file of a few bytes for an empty database.
Status checkStoreHeader(const std::string& path);

// What a check of an opened file found.
enum class StoreState {
    ours,      // marked as ours, with the current schema version
    toMark,    // new, of an earlier version (our tables, no mark) or of an older schema version
};

// Reads the mark and the schema of the open file without writing; anything
// that is not ours is refused with kForeignStoreMessage.
Result<StoreState> inspectStore(sqlite3* db);

// The statements that mark the file as ours with the current schema version;
// part of the schema's transaction.
std::string storeMarkStatements();

// SQLite's quick check of the whole file on `db`. Gives what it found (the
// first few problems), empty for a sound file; an error when the check could
// not run for another reason than damage.
Result<std::string> checkStoreIntegrity(sqlite3* db);
