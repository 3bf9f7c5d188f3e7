#pragma once
// Shared text helpers: time stamps, day keys, byte counts and UTF-8.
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

// The code point at `pos`, advancing past it. A malformed or overlong
// sequence, a surrogate or a truncated tail gives U+FFFD and skips one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& pos);
void appendUtf8(std::string& out, char32_t cp);
// Valid UTF-8 without control characters (C0, DEL, C1): each malformed
// sequence and each control becomes U+FFFD. For texts taken from other
// programs (window titles, program names) before they are stored or logged.
std::string printableText(std::string_view s);

// Window titles are kept to 511 UTF-16 units, cut between code points;
// invalid UTF-8 becomes U+FFFD.
inline constexpr std::size_t maxTitleUnits = 511;
std::string clipWindowTitle(std::string_view utf8);
