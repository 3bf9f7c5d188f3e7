#pragma once
// The pieces of start-up that do not need the process: the command line,
// the configuration the run uses and the daily retention clean-up.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"

struct CommandLine {
    std::string configPath = "config.yaml";
    std::int64_t interval = 0;  // above 0 replaces the configured interval
    bool help = false;
    std::optional<std::string> search;  // the words of -search and the words after it
    bool json = false;
};

// Options take one or two dashes; the value follows as the next argument or
// after "=". The error text is the message shown above the usage.
Result<CommandLine> parseCommandLine(std::span<const std::string_view> args);
std::string usageText();
// True when the arguments ask for a search, which reads the store beside a
// running recorder instead of being a second one.
bool asksForSearch(std::span<const std::string_view> args);

// The message with every part between ": " longer than 160 bytes cut in
// its middle (on character boundaries), so a long path or option value
// leaves a message of a line.
std::string shortenedMessage(std::string_view msg);

// "<prefix>: <error>" and a line break, as start-up writes a failure to
// standard error: always one line, with line breaks in the error escaped
// and long parts shortened.
std::string failureLine(std::string_view prefix, const Error& error);

// The configuration file, or the defaults when it does not exist.
Result<Config> loadStartupConfig(const std::string& path);

// The record the run uses: the interval option (when above 0) replaces the
// file's interval, and an interval below one second is raised to 1 because
// the capture timer needs a positive period.
Config effectiveConfig(Config cfg, std::int64_t intervalOption);

using CleanupFn = std::function<Result<std::int64_t>(std::int64_t days)>;

// One retention run: with RetentionDays of appConfig above 0 it calls
// `cleanup` and logs a failure.
void retentionPass(const CleanupFn& cleanup);

// What each start does to the store once: deletes the empty sessions of
// earlier runs and compacts the file when its free pages call for it.
void startupHousekeeping();

// Runs startupHousekeeping, then retentionPass with dbCleanup at once and
// 24 hours after the end of each run, on a thread of its own that ends with
// the process.
void startRetentionTask();

using IntegrityCheckFn = std::function<Result<std::string>()>;

// One check of the store's file with `check`: damage is logged as
// "Datenbank beschaedigt: …" and shown in the tray status. Recording goes
// on, as far as SQLite still writes.
void integrityPass(const IntegrityCheckFn& check);

// Runs integrityPass with dbQuickCheck once, on a thread of its own, so a
// large store never delays the first capture.
void startIntegrityCheck();
