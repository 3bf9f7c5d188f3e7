#pragma once
// ZIP export: every stored screenshot as a JPEG file in one archive.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// What a running export tells whoever shows it, on the export's thread.
struct ExportObserver {
    // Rows handled so far of the rows listed: 0 once the listing is there,
    // then after every row.
    std::function<void(std::int64_t handled, std::int64_t total)> progress;
    // Once at the end: the finished archive's path, or the failure as logged.
    std::function<void(const Result<std::string>& archive)> finished;
};

// Starts an export into a new archive "export_<time>.zip" in `dir` on a
// thread of its own and returns at once. The archive is written as
// "export_<time>.zip.part" and renamed once complete. The outcome goes to
// the log and to `observer`.
void exportZIPAll(const std::string& dir, ExportObserver observer = {});

// One export on the calling thread, outcome logged. Gives the archive's path
// when one was written completely; a failed archive is removed.
std::optional<std::string> exportZIPNow(const std::string& dir, const ExportObserver& observer = {});

// Replaces the characters Windows forbids in file names (" * / : < > ? \ |)
// with underscores, and so every control character and direction override
// (a name must not move the terminal's cursor or read backwards). Gives
// valid UTF-8: a malformed sequence becomes U+FFFD.
std::string sanitizeFilename(std::string_view name);
