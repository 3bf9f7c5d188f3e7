#pragma once
// Inside the store only: how its units besides core/db.cpp reach the one
// connection, and what core/db.cpp calls of them.
#include <sqlite3.h>

#include <functional>

#include "base/error.h"
#include "core/sqlite.h"

struct DBScreenshot;

// Runs `work` on the store's connection under the database mutex; fails
// when the store is closed.
Status withStoreConnection(const std::function<Status(sqlite3*)>& work);

// Reads the eight listing columns (id, session name, capture time, title,
// program, monitor count, width, height) from the start of a row.
Result<DBScreenshot> readScreenshotColumns(const sqlite::Statement& stmt);

// The screen-text tables, their indexes and triggers; a store from before
// them gets them with all its screenshots waiting to be read.
Status initTextSchema(sqlite3* db);
// The screenshots per day and program and the triggers that keep them; a
// store from before them gets them counted from its rows. Inside the
// caller's transaction.
Status initDaySummary(sqlite3* db);
// After a deletion: merges the text index so no deleted word stays in it.
void purgeDeletedText(sqlite3* db);
