#pragma once
// ZIP export: every stored screenshot as a JPEG file in one archive.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Starts an export into a new archive "export_<time>.zip" in `dir` on a
// thread of its own and returns at once. The archive is written as
// "export_<time>.zip.part" and renamed once complete. The outcome goes to
// the log.
void exportZIPAll(const std::string& dir);

// One export on the calling thread, outcome logged. Gives the archive's path
// when one was written completely; a failed archive is removed.
std::optional<std::string> exportZIPNow(const std::string& dir);

// Replaces the characters Windows forbids in file names (" * / : < > ? \ |)
// with underscores, and so every control character and direction override
// (a name must not move the terminal's cursor or read backwards). Gives
// valid UTF-8: a malformed sequence becomes U+FFFD.
std::string sanitizeFilename(std::string_view name);
