#pragma once
// ZIP export: every stored screenshot as a JPEG file in one archive.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// Starts an export into a new archive "export_<time>.zip" in `dir` on a
// thread of its own and returns at once. The outcome goes to the log.
void exportZIPAll(const std::string& dir);

// One export on the calling thread, outcome logged. Gives the archive's path
// when one was written completely; a failed archive is removed.
std::optional<std::string> exportZIPNow(const std::string& dir);

// Replaces the characters Windows forbids in file names (" * / : < > ? \ |)
// with underscores.
std::string sanitizeFilename(std::string_view name);
