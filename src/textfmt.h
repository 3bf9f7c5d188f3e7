#pragma once
// Shared text helpers: time stamps, day keys and byte counts.
#include <chrono>
#include <cstdint>
#include <string>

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
