#include "base/textfmt.h"
#include "base/localclock.h"

#include <algorithm>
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
    // Beyond the time type's range a value would wrap around (a year 5138
    // would read as 2216): it ends at the range's limit instead.
    using Millis = std::chrono::milliseconds;
    const std::int64_t lowest = std::chrono::ceil<Millis>(TimePoint::min().time_since_epoch()).count();
    const std::int64_t highest = std::chrono::floor<Millis>(TimePoint::max().time_since_epoch()).count();
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Millis(std::clamp(ms, lowest, highest))));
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

char32_t decodeUtf8(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || pos + length > s.size()) {
        ++pos;
        return length == 1 ? lead : U'\uFFFD';
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
            ++pos;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (byte(pos + k) & 0x3F);
    }
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return U'\uFFFD';
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string printableText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = decodeUtf8(s, pos);
        bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        appendUtf8(out, control ? U'\uFFFD' : cp);
    }
    return out;
}

std::string clipWindowTitle(std::string_view utf8) {
    std::string out;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = decodeUtf8(utf8, pos);
        std::size_t need = cp >= 0x10000 ? 2 : 1;
        if (units + need > maxTitleUnits) break;
        units += need;
        appendUtf8(out, cp);
    }
    return out;
}
