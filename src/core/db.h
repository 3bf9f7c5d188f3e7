#pragma once
// The screenshot store: every SQL statement of the program, on the one
// process-wide connection `appDB`. Every function takes the database mutex
// for the whole run of its statement (cursor included), so any thread may
// call any of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/textfmt.h"

struct DBScreenshot {
    std::int64_t ID = 0;
    std::string SessionName;
    TimePoint CapturedAt;
    std::string WindowTitle;
    std::string ProcessName;
    std::int64_t MonitorCount = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
};

struct ProcessStat {
    std::string ProcessName;
    std::int64_t Count = 0;
};

struct DBTotals {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};

// Creates the output directory (0700) and the database file (0600), opens
// it as `appDB` and creates the schema. An existing file must be a store of
// this program (or of an earlier version, which gets marked); anything else
// is refused before anything writes to it.
Status openDB(const std::string& outputDir);
// Opens an existing store as `appDB` for reading only: creates no file and
// changes nothing, also while a recorder writes into it.
Status openDBReadOnly(const std::string& outputDir);
// The output folder of the store openDB opened, as it was given; empty
// while none is open.
std::string dbOutputDir();
// Closes `appDB`; a statement running on another thread at that moment is
// interrupted and rolled back, later statements fail with an error. Safe to
// call twice.
void closeDB();
Status dbInitSchema();
// SQLite's quick check of the open store (see checkStoreIntegrity), on a
// read-only connection of its own, so that writes go on meanwhile; closeDB
// ends it first. Gives what it found, empty for a sound store or a check
// that the close broke off.
Result<std::string> dbQuickCheck();

// Inserts a session and makes it the current one (see dbSetCurrentSession),
// so no clean-up can slip in between creating it and writing into it. A
// name already stored gets "_2", "_3"... appended; `storedName`, when
// given, receives the name as stored.
Result<std::int64_t> dbNewSession(const std::string& name, std::string* storedName = nullptr);
// Deletes the sessions without screenshots but the current one: what
// earlier runs left that stored nothing.
Status dbDeleteEmptySessions();
// The session the capture loop writes into; the session clean-up spares it.
// 0 means none.
void dbSetCurrentSession(std::int64_t sessionID);
// Gives the new screenshot's id.
Result<std::int64_t> dbInsert(std::int64_t sessionID, TimePoint capturedAt, std::string_view windowTitle,
                              std::string_view processName, std::int64_t monitorCount, std::int64_t width,
                              std::int64_t height, std::span<const unsigned char> jpeg);

Result<std::vector<DBScreenshot>> dbList();
Result<std::vector<DBScreenshot>> dbListFiltered(std::string_view query);
Result<std::vector<unsigned char>> dbLoadJPEG(std::int64_t id);

Result<DBTotals> dbStats();
Result<std::vector<ProcessStat>> dbProcessStats(TimePoint since);
Result<DBTotals> dbCountRange(std::int64_t fromMs, std::int64_t toMs);

// Deletions run in steps of a few hundred rows, each its own short
// transaction, so other statements (the capture loop's insert) get their
// turn between them; `progress`, if given, hears after each step how many
// rows are gone of how many the range held at the start. At the end no
// deleted image is left readable in the file or its log. A deletion stops
// with an error (and a log line) rather than take the disk's last free
// bytes, and ends after the current step when the store is closed.
using DeleteProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Deletes the screenshots older than `days` calendar days (0 or less keeps
// everything) and the sessions left without screenshots.
Result<std::int64_t> dbCleanup(std::int64_t days, const DeleteProgress& progress = {});
Result<std::int64_t> dbDeleteRange(std::int64_t fromMs, std::int64_t toMs, const DeleteProgress& progress = {});
// Keeps the stored JPEG bytes within `maxBytes` (0 or less: no limit): once
// they exceed it, deletes the oldest screenshots until at most 95 % of it
// remain, never the newest one, in steps like every deletion. Reads only
// the cached totals unless something is to be deleted. Gives the number of
// screenshots deleted.
Result<std::int64_t> dbEnforceStorageLimit(std::int64_t maxBytes);
// Runs dbEnforceStorageLimit on the store's own deletion thread and returns
// at once, so that the capture loop never waits for a deletion; requests
// made while one runs are answered by one more run with the newest limit.
// Closing the store ends that thread after its current step.
void dbRequestStorageLimit(std::int64_t maxBytes);
// Returns once no requested run is waiting or under way.
void dbWaitForStorageLimit();
// Ends a deletion: hands the free pages back (logging it as a compaction
// when at least 64 MiB and a fifth of the file were free) and empties the
// log. A file made before free pages could be handed back is compacted
// whole by the same rule instead, once.
void dbMaybeVacuum();
// Hands every free page back in steps; a file made before that was
// possible is rewritten whole, once, and can do so from then on.
Status dbVacuum();

// The retention cutoff in Unix milliseconds: `now` in local time moved back
// by `days` calendar days, same clock time across daylight-saving changes.
std::int64_t retentionCutoffMillis(TimePoint now, std::int64_t days);
// The compaction rule: the share of free pages in percent when at least
// 64 MiB and a fifth of the file are free, otherwise nothing.
std::optional<std::int64_t> compactionPercent(std::int64_t pageCount, std::int64_t freePages,
                                              std::int64_t pageSize);
