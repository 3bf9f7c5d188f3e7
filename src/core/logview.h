#pragma once
// The activity log: a ring of the newest 1000 entries and an appended file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/textfmt.h"

struct logEntry {
    TimePoint t;
    std::string msg;
};

inline constexpr std::size_t logCapacity = 1000;
// The log file never grows past this: the next line starts a new file and
// the old one is kept as "mervane.log.1".
inline constexpr std::uint64_t logRotateBytes = 10 << 20;

// A value a log format can print: integers, floats, texts and errors (%v).
class LogArg {
public:
    enum class Kind { Int, Float, Text };
    template <class T>
        requires std::is_integral_v<T>
    LogArg(T v) : kind_(Kind::Int), int_(static_cast<long long>(v)) {}
    LogArg(double v) : kind_(Kind::Float), float_(v) {}
    LogArg(float v) : kind_(Kind::Float), float_(v) {}
    LogArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    LogArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
    LogArg(const char* v) : kind_(Kind::Text), text_(v) {}
    LogArg(const Error& e) : kind_(Kind::Text), text_(e.msg) {}

    Kind kind() const { return kind_; }
    long long asInt() const { return int_; }
    double asFloat() const { return float_; }
    std::string_view asText() const { return text_; }

private:
    Kind kind_;
    long long int_ = 0;
    double float_ = 0;
    std::string_view text_;
};

// printf-style: %d %s %v %q %.0f %.1f %.2f %% (and widths/precisions).
std::string formatLog(std::string_view format, std::initializer_list<LogArg> args);

// The log file in the output folder, "mervane.log".
std::string logFilePath(const std::string& outputDir);
// Before anything is written: a log file that is a link, belongs to another
// user or stays writable by others is refused (see claimPrivatePath).
Status claimLogFile(const std::string& outputDir);
void initLogFile(const std::string& outputDir);
// False when initLogFile could not open the file: the log lives in memory
// only then.
bool logFileOpen();
void logAddText(std::string msg);

template <class... Args>
void logAdd(std::string_view format, const Args&... args) {
    logAddText(formatLog(format, {LogArg(args)...}));
}

// A copy of the entries, oldest first.
std::vector<logEntry> logEntriesSnapshot();
void logClear();
