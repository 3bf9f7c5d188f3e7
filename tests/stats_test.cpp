#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "app/app.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/stats.h"

using namespace ui;
using namespace std::chrono_literals;

namespace {

constexpr Color nameColor = rgba(0x767676ff);
constexpr Color countColor = rgba(0xa0a0a0ff);
constexpr Color inactiveColor = rgba(0x323232ff);
constexpr Color palette[] = {rgba(0x4682dcff), rgba(0x46be82ff), rgba(0xdc8246ff), rgba(0xb446dcff),
                             rgba(0xdcc83cff)};

std::vector<std::string> names(const std::vector<ProcessStat>& data) {
    std::vector<std::string> out;
    for (const auto& s : data) out.push_back(s.ProcessName + "=" + std::to_string(s.Count));
    return out;
}

// The statistics view alone, filling a window, over a store of its own.
class StatsView : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(dir.path().string()));
        session = *dbNewSession("s");
        appConfig.set(Config{});
    }
    void TearDown() override {
        closeDB();
        appConfig.set(Config{});
    }

    void insert(TimePoint at, const std::string& program, int times = 1) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(dbInsert(session, at + std::chrono::milliseconds(i), "t", program, 1, 1, 1,
                                 std::vector<unsigned char>{1}));
    }
    const Resolved& frame() { return h.frame(draw); }
    void click(const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 2, d->rect.y0 + 2}, draw);
    }
    float dp(float v) const { return std::round(v * scale); }
    // The background colour of the button whose label is `text`.
    Color buttonColour(const char* text) const {
        const Drawn* t = h.text(text);
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && d.radius > 0 && d.rect.contains({t->rect.x0, t->rect.y0})) return d.color;
        return {};
    }
    std::vector<const Drawn*> bars() const {
        std::vector<const Drawn*> out;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && d.rect.height() == dp(12) &&
                std::ranges::find(palette, d.color) != std::end(palette))
                out.push_back(&d);
        return out;
    }
    std::vector<std::string> textsIn(Color c) const {
        std::vector<std::string> out;
        for (const Drawn* d : h.texts())
            if (d->color == c) out.push_back(*d->text);
        return out;
    }

    testutil::TempDir dir;
    std::int64_t session = 0;
    float scale = GetParam();
    UiHarness h{{int(1040 * scale), int(760 * scale)}, scale};
    Theme theme;
    statsState st;
    UiHarness::Draw draw = [this](Context& ctx) { drawStats(theme, st, ctx); };
};

TEST(FormatDuration, SecondsMinutesThenHoursWithTwoDigitMinutes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"},          {59, "59s"},        {60, "1m"},        {3599, "59m"},
        {3600, "1h00m"},    {3661, "1h01m"},    {25 * 3600, "25h00m"}, {-5, "-5s"},
        {INT64_MAX, "2562047788015215h30m"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(StatsCutoff, MidnightTodaySevenCalendarDaysBackOrEverything) {
    testutil::ScopedTimeZone berlin(testutil::centralEuropeTz);
    // Tuesday 2024-04-02 10:30 CEST, two days after the clocks went forward.
    const TimePoint now = testutil::localTime(2024, 4, 2, 10, 30, 15, 250);
    EXPECT_EQ(statsCutoff(periodToday, now), testutil::localTime(2024, 4, 2, 0, 0, 0));
    EXPECT_EQ(statsCutoff(periodWeek, now), testutil::localTime(2024, 3, 26, 10, 30, 15, 250));
    EXPECT_EQ(now - statsCutoff(periodWeek, now), 24h * 7 - 1h) << "the lost spring hour";
    EXPECT_LT(unixMillis(statsCutoff(periodAll, now)), unixMillis(testutil::localTime(1900, 1, 1, 0, 0, 0)));
    EXPECT_EQ(statsCutoff(7, now), statsCutoff(periodAll, now));
}

TEST_P(StatsView, PeriodButtonsChooseTheCutoffAndEveryClickReloads) {
    const TimePoint now = std::chrono::system_clock::now();
    insert(statsCutoff(periodToday, now) + 1s, "heute.exe", 2);
    insert(now - 24h * 3, "woche.exe");
    insert(now - 24h * 40, "alt.exe", 3);
    st.load();
    frame();
    EXPECT_EQ(names(st.data), (std::vector<std::string>{"heute.exe=2"}));
    EXPECT_EQ(buttonColour("Heute"), theme.contrastBg);
    EXPECT_EQ(buttonColour("Woche"), inactiveColor);
    EXPECT_EQ(buttonColour("Gesamt"), inactiveColor);

    click("Woche");
    EXPECT_EQ(st.period, periodWeek);
    EXPECT_EQ(names(st.data), (std::vector<std::string>{"heute.exe=2", "woche.exe=1"}));
    EXPECT_EQ(buttonColour("Woche"), theme.contrastBg);
    EXPECT_EQ(buttonColour("Heute"), inactiveColor);

    click("Gesamt");
    EXPECT_EQ(names(st.data), (std::vector<std::string>{"alt.exe=3", "heute.exe=2", "woche.exe=1"}));
    EXPECT_EQ(textsIn(nameColor), (std::vector<std::string>{"alt.exe", "heute.exe", "woche.exe"}));

    // The chosen period again, and "Aktualisieren", both run the query anew.
    insert(now - 24h * 100, "alt.exe");
    click("Gesamt");
    EXPECT_EQ(names(st.data).front(), "alt.exe=4");
    insert(now - 24h * 100, "alt.exe");
    click("Aktualisieren");
    EXPECT_EQ(names(st.data).front(), "alt.exe=5");
    EXPECT_EQ(st.period, periodAll);

    // Frames alone never query.
    insert(now, "neu.exe", 9);
    frame();
    EXPECT_EQ(names(st.data).front(), "alt.exe=5");
}

TEST_P(StatsView, EmptyAndFailedLoadsShowTheirTextCentredInTheBody) {
    st.load();
    float emptyWidth = 0;
    h.frame([&](Context& ctx) {
        drawStats(theme, st, ctx);
        emptyWidth = ctx.fonts().measure("Keine Daten im gewaehlten Zeitraum", ctx.sp(16)).x;
    });
    const Drawn* empty = h.text("Keine Daten im gewaehlten Zeitraum");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->color, theme.fg);
    EXPECT_EQ(empty->px, dp(16));
    // Centred in the space below the top bar (8 + 10 + 14 sp + 10 + 8 high).
    const float barHeight = dp(8) + dp(10) + dp(14) + dp(10) + dp(8);
    EXPECT_NEAR(empty->rect.y0 + dp(16) / 2, (barHeight + h.size.y) / 2, 1);
    EXPECT_NEAR(empty->rect.x0 + emptyWidth / 2, h.size.x / 2.f, 1);

    // A failed load replaces the list by its error until a load succeeds.
    insert(std::chrono::system_clock::now(), "a.exe");
    click("Aktualisieren");
    EXPECT_EQ(textsIn(nameColor), std::vector<std::string>{"a.exe"});
    closeDB();
    click("Aktualisieren");
    ASSERT_FALSE(st.loadErr.empty());
    const Drawn* err = h.text("Fehler: " + st.loadErr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, rgba(0xdc5050ff));
    EXPECT_EQ(err->px, dp(16));
    EXPECT_TRUE(textsIn(nameColor).empty());
    EXPECT_EQ(names(st.data), std::vector<std::string>{"a.exe=1"}) << "the last list is kept, not shown";

    ASSERT_TRUE(openDB(dir.path().string()));
    click("Heute");
    EXPECT_TRUE(st.loadErr.empty());
    EXPECT_EQ(textsIn(nameColor), std::vector<std::string>{"a.exe"});
    EXPECT_FALSE(h.text("Fehler: "));
}

TEST_P(StatsView, RowsShowCountTimeAndABarAgainstTheLargestCount) {
    Config cfg;
    cfg.IntervalSeconds = 2;
    appConfig.set(cfg);
    st.data = {{"firefox.exe", 4000}, {"code.exe", 2000}, {"", 45}, {"cmd.exe", 1},
               {"a.exe", 1},          {"b.exe", 1},       {"c.exe", 1}};
    frame();
    EXPECT_EQ(textsIn(countColor), (std::vector<std::string>{"4000  2h13m", "2000  1h06m", "45  1m", "1  2s", "1  2s",
                                                             "1  2s", "1  2s"}));
    EXPECT_EQ(textsIn(nameColor),
              (std::vector<std::string>{"firefox.exe", "code.exe", "", "cmd.exe", "a.exe", "b.exe", "c.exe"}));
    for (const Drawn* d : h.texts())
        if (d->color == nameColor || d->color == countColor) {
            EXPECT_EQ(d->px, dp(14));
        }

    const auto b = bars();
    ASSERT_EQ(b.size(), 7u);
    const float full = h.size.x - 2 * dp(12);
    EXPECT_EQ(b[0]->rect, (RectF{dp(12), b[0]->rect.y0, dp(12) + full, b[0]->rect.y0 + dp(12)}));
    EXPECT_EQ(b[1]->rect.width(), int(full / 2));
    EXPECT_EQ(b[2]->rect.width(), int(45.0 / 4000 * full));
    EXPECT_EQ(b[3]->rect.width(), 2) << "a tiny share still shows 2 px";
    for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i]->color, palette[i % 5]) << "row " << i;
    EXPECT_EQ(b[5]->color, palette[0]) << "the sixth row starts the palette again";

    // The count's text sits right, the name left; the bar 3 dp below the line.
    const Drawn* count = h.text("4000  2h13m");
    const Drawn* name = h.text("firefox.exe");
    EXPECT_EQ(name->rect.x0, dp(12));
    EXPECT_GT(count->rect.x0, h.size.x / 2.f);
    EXPECT_EQ(b[0]->rect.y0, name->rect.y0 + dp(14) + dp(3));
}

TEST_P(StatsView, OnlyTheRowsInViewAreLaidOut) {
    h.size.y = int(200 * scale);
    for (int i = 0; i < 30; ++i) st.data.push_back({"p" + std::to_string(i), 100 - i});
    frame();
    const auto shown = textsIn(nameColor);
    EXPECT_GE(shown.size(), 3u);
    EXPECT_LE(shown.size(), 5u);
    EXPECT_EQ(shown.front(), "p0");
}

INSTANTIATE_TEST_SUITE_P(Scales, StatsView, ::testing::Values(1.f, 2.f));

}  // namespace
