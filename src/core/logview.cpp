#include "core/logview.h"

#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/fileio.h"
#include "base/privatefs.h"

// ---- Message formatting ----------------------------------------------------

namespace {

// The default text of a value, as %v and %s print it.
std::string plainText(const LogArg& arg) {
    switch (arg.kind()) {
        case LogArg::Kind::Int: return fmt::format("{}", arg.asInt());
        case LogArg::Kind::Float: return shortestNumber(arg.asFloat());
        case LogArg::Kind::Text: break;
    }
    return std::string(arg.asText());
}

// A verb that does not fit its value shows both instead of guessing.
std::string badVerb(char verb, const LogArg& arg) { return fmt::format("%!{}({})", verb, plainText(arg)); }

// `modifiers` holds the flags, width and precision between '%' and the verb.
std::string formatOne(std::string_view modifiers, char verb, const LogArg& arg) {
    const std::string pct = fmt::format("%{}", modifiers);
    switch (verb) {
        case 'd':
        case 'x':
        case 'X':
            if (arg.kind() != LogArg::Kind::Int) return badVerb(verb, arg);
            return fmt::sprintf(pct + "ll" + verb, arg.asInt());
        case 'f':
        case 'e':
        case 'g':
            if (arg.kind() == LogArg::Kind::Text) return badVerb(verb, arg);
            return fmt::sprintf(pct + verb,
                                arg.kind() == LogArg::Kind::Int ? static_cast<double>(arg.asInt()) : arg.asFloat());
        case 's':
        case 'v': return fmt::sprintf(pct + 's', plainText(arg));
        case 'q': return fmt::sprintf(pct + 's', quotedText(plainText(arg)));
        default: return badVerb(verb, arg);
    }
}

bool isModifierChar(char c) {
    return std::string_view("-+ #0123456789.").find(c) != std::string_view::npos;
}

}  // namespace

std::string formatLog(std::string_view format, std::initializer_list<LogArg> args) {
    std::string out;
    auto next = args.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        std::size_t pct = format.find('%', i);
        out.append(format.substr(i, pct == std::string_view::npos ? std::string_view::npos : pct - i));
        if (pct == std::string_view::npos) break;
        std::size_t verbAt = pct + 1;
        while (verbAt < format.size() && isModifierChar(format[verbAt])) ++verbAt;
        if (verbAt >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const char verb = format[verbAt];
        i = verbAt + 1;
        if (verb == '%') {
            out += '%';
        } else if (next == args.end()) {
            out += fmt::format("%!{}(MISSING)", verb);
        } else {
            out += formatOne(format.substr(pct + 1, verbAt - pct - 1), verb, *next++);
        }
    }
    return out;
}

// ---- The log ---------------------------------------------------------------

namespace {

// The open log file, its path and how many bytes it holds.
struct LogFile {
    std::string path;
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Guards the entries and the file together, so an entry's place in the
// list and its line in the file have the same order.
std::mutex logMu;
std::deque<logEntry> logEntries;
LogFile logFile;

// Opens the log for appending; a failure gives a closed file.
LogFile openLogFile(std::string path) {
    // The log names the windows the user worked in: private to the owner,
    // also when an older run left it readable to others.
    if (!claimPrivatePath(path, true)) return LogFile{std::move(path), UniqueFd(), 0};
    AppendFile file = openAppendFile(path);
    return LogFile{std::move(path), std::move(file.fd), file.size};
}

// Before a line would take the file past the limit, it becomes
// "mervane.log.1" (replacing an older one) and a new file starts. A failed
// rename keeps writing to the old file. logMu held.
void rotateBefore(std::size_t lineBytes) {
    if (logFile.size == 0 || logFile.size + lineBytes <= logRotateBytes) return;
    std::error_code failed;
    std::filesystem::rename(logFile.path, logFile.path + ".1", failed);
    if (failed) return;
    logFile = openLogFile(std::move(logFile.path));
}

}  // namespace

std::string logFilePath(const std::string& outputDir) {
    return (std::filesystem::path(outputDir) / "mervane.log").string();
}

Status claimLogFile(const std::string& outputDir) { return claimPrivatePath(logFilePath(outputDir), true); }

void initLogFile(const std::string& outputDir) {
    LogFile file = openLogFile(logFilePath(outputDir));
    std::lock_guard lock(logMu);
    logFile = std::move(file);  // a failed open leaves the log in memory only
}

bool logFileOpen() {
    std::lock_guard lock(logMu);
    return bool(logFile.fd);
}

void logAddText(std::string msg) {
    std::lock_guard lock(logMu);
    const TimePoint now = std::chrono::system_clock::now();
    if (logFile.fd) {
        // One write per line, no buffer of our own: a crash loses nothing
        // already logged. A failed write is ignored; the entry stays in memory.
        const std::string line = fmt::format("[{}] {}\n", logTimeText(now), msg);
        rotateBefore(line.size());
        if (logFile.fd && writeAll(logFile.fd.get(), line) == 0) logFile.size += line.size();
    }
    logEntries.push_back(logEntry{now, std::move(msg)});
    while (logEntries.size() > logCapacity) logEntries.pop_front();
}

std::vector<logEntry> logEntriesSnapshot() {
    std::lock_guard lock(logMu);
    return {logEntries.begin(), logEntries.end()};
}

void logClear() {
    std::lock_guard lock(logMu);
    logEntries.clear();
}
