#pragma once
// Shared text helpers: time stamps, day keys and byte counts.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

using TimePoint = std::chrono::system_clock::time_point;

// Local time as 2024-03-05_14-07-09 (session, archive and entry names).
std::string timestampText(TimePoint t);
// Local calendar date as 2024-03-05.
std::string dayKey(TimePoint t);
// Local time as 2024-03-05 14:07:09.123 (log file lines).
std::string logTimeText(TimePoint t);
// Whole Unix milliseconds, sub-millisecond part truncated.
std::int64_t unixMillis(TimePoint t);
TimePoint fromUnixMillis(std::int64_t ms);
// "1.5 GB", "12.0 MB", "17 KB", "512 B".
std::string formatBytes(std::int64_t bytes);
// A text in double quotes: backslash escapes for quotes, backslashes and
// control characters (\n, \t, \r, \xNN); other bytes unchanged. The form
// is valid both as a log %q and as a YAML double-quoted scalar.
std::string quotedText(std::string_view s);
// The shortest decimal text that reads back as the same double ("4", "0.1",
// "1e+21"); "inf", "-inf", "nan" for the special values.
std::string shortestNumber(double v);
