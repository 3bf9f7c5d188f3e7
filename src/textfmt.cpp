#include "textfmt.h"
#include "localclock.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace {

struct LocalParts {
    std::tm tm{};
    int millis = 0;
};

LocalParts localParts(TimePoint t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    LocalParts parts;
    std::time_t tt = system_clock::to_time_t(secs);
    parts.tm = localCalendar(tt);
    parts.millis = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
    return parts;
}

std::string dateText(const std::tm& tm) {
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string timestampText(TimePoint t) {
    auto p = localParts(t);
    return fmt::format("{}_{:02}-{:02}-{:02}", dateText(p.tm), p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

std::string dayKey(TimePoint t) { return dateText(localParts(t).tm); }

std::string logTimeText(TimePoint t) {
    auto p = localParts(t);
    return fmt::format("{} {:02}:{:02}:{:02}.{:03}", dateText(p.tm), p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                       p.millis);
}

std::int64_t unixMillis(TimePoint t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TimePoint fromUnixMillis(std::int64_t ms) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(ms)));
}

std::string formatBytes(std::int64_t bytes) {
    constexpr double kib = 1024.0, mib = kib * 1024, gib = mib * 1024;
    const double b = static_cast<double>(bytes);
    if (b >= gib) return fmt::format("{:.1f} GB", b / gib);
    if (b >= mib) return fmt::format("{:.1f} MB", b / mib);
    if (bytes < 1024) return fmt::format("{} B", bytes);
    return fmt::format("{:.0f} KB", b / kib);
}

std::string quotedText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

std::string shortestNumber(double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}
