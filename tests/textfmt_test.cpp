#include <gtest/gtest.h>

#include <limits>

#include "base/textfmt.h"
#include "support/testutil.h"

using testutil::localTime;

TEST(TextFormat, TimeTextsUseLocalTimeWithZeroPadding) {
    const TimePoint t = localTime(2024, 3, 5, 14, 7, 9, 123);
    EXPECT_EQ(timestampText(t), "2024-03-05_14-07-09");
    EXPECT_EQ(dayKey(t), "2024-03-05");
    EXPECT_EQ(logTimeText(t), "2024-03-05 14:07:09.123");
    EXPECT_EQ(logTimeText(localTime(2001, 1, 2, 3, 4, 5, 6)), "2001-01-02 03:04:05.006");
}

TEST(TextFormat, UnixMillisDropsTheSubMillisecondPart) {
    const TimePoint t = TimePoint(std::chrono::microseconds(1'700'000'000'123'999));
    EXPECT_EQ(unixMillis(t), 1'700'000'000'123);
    EXPECT_EQ(fromUnixMillis(1'700'000'000'123), TimePoint(std::chrono::milliseconds(1'700'000'000'123)));
    EXPECT_EQ(unixMillis(fromUnixMillis(-1)), -1);
    // Outside the time type's range (1677 to 2262) a time ends at its limit
    // instead of wrapping around.
    constexpr std::int64_t year5138 = 99'999'999'999'999;
    EXPECT_GE(fromUnixMillis(year5138), TimePoint::max() - std::chrono::milliseconds(1));
    EXPECT_LE(fromUnixMillis(-year5138), TimePoint::min() + std::chrono::milliseconds(1));
    EXPECT_EQ(fromUnixMillis(std::numeric_limits<std::int64_t>::max()), fromUnixMillis(year5138));
}

TEST(TextFormat, FormatBytesPicksTheUnitByThreshold) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {(1 << 20) - 1, "1024 KB"},
        {1 << 20, "1.0 MB"},
        {(1LL << 30) - 1, "1024.0 MB"},
        {1LL << 30, "1.0 GB"},
        {3LL << 29, "1.5 GB"},
        {-5, "-5 B"},
    };
    for (auto [bytes, want] : cases) EXPECT_EQ(formatBytes(bytes), want) << bytes;
}

TEST(TextFormat, QuotedTextEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(quotedText("a\"b\\c\nd\te\x01\x7f" "ü"), "\"a\\\"b\\\\c\\nd\\te\\x01\\x7f" "ü\"");
    EXPECT_EQ(quotedText(""), "\"\"");
}
