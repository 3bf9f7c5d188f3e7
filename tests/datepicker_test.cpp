#include <gtest/gtest.h>

#include <algorithm>

#include "support/testutil.h"
#include "ui_harness.h"
#include "views/datepicker.h"

using namespace ui;

namespace {

constexpr Color calendarBg = rgba(0x222228ff);
constexpr Color selectedBg = rgba(0x3c6ec8ff);
constexpr Color todayBg = rgba(0x325a32ff);

datePicker showing(int year, int month) {
    datePicker p;
    p.viewYear = year;
    p.viewMonth = month;
    p.inited = true;
    return p;
}

// A picker in a column `widthDp` wide, as the cleanup panel places it, on
// 18 March 2026.
struct PickerFrame {
    explicit PickerFrame(float scale = 1, float widthDp = 400)
        : h({int(600 * scale), int(700 * scale)}, scale), widthDp(widthDp) {
        h.now = testutil::localTime(2026, 3, 18, 12, 0, 0);
    }

    void draw(Context& ctx) {
        if (picker.update(ctx)) ++changes;
        const int w = ctx.dp(widthDp);
        Context column = ctx.with({{w, 0}, {w, ctx.constraints.max.y}});
        picker.layout(column, theme, "Datum waehlen");
    }
    const Resolved& frame() {
        return h.frame([this](Context& c) { draw(c); });
    }
    const Resolved& click(const void* target) {
        return h.clickOn(target, [this](Context& c) { draw(c); });
    }
    const Resolved& clickDay(int day) {
        return click(&picker.dayBtns[std::size_t(picker.monthGrid().offset + day - 1)]);
    }

    const Drawn* fill(Color c) const {
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && d.color == c) return &d;
        return nullptr;
    }
    // The fill under the day number `day`, if any.
    std::optional<Color> dayFill(int day) const {
        const Drawn* number = h.text(std::to_string(day));
        if (!number) return std::nullopt;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && (d.color == selectedBg || d.color == todayBg) &&
                d.rect.contains({number->rect.x0, number->rect.y0}))
                return d.color;
        return std::nullopt;
    }

    UiHarness h;
    float widthDp;
    Theme theme;
    datePicker picker;
    int changes = 0;
};

}  // namespace

TEST(DatePicker, MonthGridsStartOnMondayAndKnowLeapYears) {
    struct Case {
        int year, month, offset, days;
    };
    for (const Case c : {Case{2024, 1, 0, 31},    // starts on a Monday
                         Case{2023, 10, 6, 31},   // starts on a Sunday
                         Case{2024, 2, 3, 29},    // leap year
                         Case{2023, 2, 2, 28},
                         Case{2000, 2, 1, 29},    // divisible by 400
                         Case{2100, 2, 0, 28},    // divisible by 100 only
                         Case{2025, 3, 5, 31},    // Saturday start: day 31 in the sixth row
                         Case{2026, 4, 2, 30}}) {
        const monthLayout grid = showing(c.year, c.month).monthGrid();
        EXPECT_EQ(grid.offset, c.offset) << c.year << "-" << c.month;
        EXPECT_EQ(grid.days, c.days) << c.year << "-" << c.month;
    }
}

TEST(DatePicker, AlwaysDrawsSixWeekRows) {
    // February 2021 fills exactly four rows, March 2025 needs six.
    auto calendarHeight = [](int year, int month, int lastDayRow) {
        PickerFrame f;
        f.picker = showing(year, month);
        f.picker.open = true;
        f.frame();
        const Drawn* first = f.h.text("1");
        const Drawn* last = f.h.text(std::to_string(f.picker.monthGrid().days));
        EXPECT_EQ(int(last->rect.y0 - first->rect.y0), lastDayRow * 24) << year << "-" << month;
        return f.fill(calendarBg)->rect.height();
    };
    EXPECT_EQ(calendarHeight(2021, 2, 3), calendarHeight(2025, 3, 5));
}

TEST(DatePicker, MonthButtonsStepAcrossYearsWithoutReportingAChange) {
    struct Case {
        int year, month;
        bool forward;
        int wantYear, wantMonth;
    };
    for (const Case c : {Case{2026, 1, false, 2025, 12}, Case{2025, 12, true, 2026, 1}, Case{2026, 6, false, 2026, 5},
                         Case{2026, 6, true, 2026, 7}}) {
        PickerFrame f;
        f.picker = showing(c.year, c.month);
        f.picker.open = true;
        f.frame();
        f.click(c.forward ? &f.picker.nextMonth : &f.picker.prevMonth);
        EXPECT_EQ(f.picker.viewYear, c.wantYear);
        EXPECT_EQ(f.picker.viewMonth, c.wantMonth);
        EXPECT_TRUE(f.picker.open);
        EXPECT_EQ(f.changes, 0);
    }
}

TEST(DatePicker, ChoosingAndClearingCloseTheCalendarAndReportAChange) {
    PickerFrame f;
    f.frame();
    EXPECT_EQ(f.picker.viewMonth, 3) << "the shown month starts at today's";
    ASSERT_TRUE(f.h.text("Datum waehlen"));
    EXPECT_TRUE(f.fill(rgba(0x37373eff))) << "placeholder background";
    for (const HitArea& a : f.h.gui->resolved().hits)
        EXPECT_NE(a.target, &f.picker.dayBtns[10]) << "a closed calendar takes no clicks";

    f.click(&f.picker.toggle);
    EXPECT_TRUE(f.picker.open);
    EXPECT_EQ(f.changes, 0) << "opening is no change";

    f.clickDay(7);
    EXPECT_FALSE(f.picker.open);
    EXPECT_EQ(f.changes, 1);
    EXPECT_TRUE(f.picker.hasDate);
    EXPECT_EQ(f.picker.t, localMidnight(2026, 3, 7));
    EXPECT_TRUE(f.h.text("2026-03-07"));
    EXPECT_FALSE(f.fill(rgba(0x37373eff)));

    f.click(&f.picker.toggle);
    f.clickDay(7);
    EXPECT_EQ(f.changes, 2) << "the same day again is a change again";

    f.click(&f.picker.toggle);
    f.click(&f.picker.nextMonth);
    f.click(&f.picker.clearBtn);
    EXPECT_EQ(f.changes, 3);
    EXPECT_FALSE(f.picker.hasDate);
    EXPECT_FALSE(f.picker.open);
    EXPECT_EQ(f.picker.t, TimePoint{});
    EXPECT_EQ(f.picker.viewMonth, 4) << "clearing keeps the shown month";
    EXPECT_TRUE(f.h.text("Datum waehlen"));
}

TEST(DatePicker, HighlightsTodayAndTheChosenDayOnlyInTheirMonth) {
    PickerFrame f;
    f.picker.setDate(testutil::localTime(2024, 2, 29, 15, 30, 0));
    f.picker.open = true;
    f.frame();
    EXPECT_TRUE(f.h.text("Feb 2024")) << "the chosen date's month, not today's";
    EXPECT_EQ(f.dayFill(29), selectedBg);

    f.picker.setDate(testutil::localTime(2026, 3, 7, 0, 0, 0));
    f.frame();
    ASSERT_TRUE(f.h.text("Mar 2026"));
    EXPECT_EQ(f.dayFill(7), selectedBg);
    EXPECT_EQ(f.dayFill(18), todayBg);
    EXPECT_EQ(f.dayFill(8), std::nullopt);
    // German weekday labels, Monday first, left to right.
    float x = -1;
    for (const char* day : {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}) {
        const Drawn* d = f.h.text(day);
        ASSERT_TRUE(d) << day;
        EXPECT_GT(d->rect.x0, x) << day;
        x = d->rect.x0;
    }

    f.picker.setDate(testutil::localTime(2026, 3, 18, 0, 0, 0));
    f.frame();
    EXPECT_EQ(f.dayFill(18), selectedBg) << "chosen wins over today";
    EXPECT_FALSE(f.fill(todayBg));

    f.click(&f.picker.nextMonth);
    EXPECT_TRUE(f.h.text("Apr 2026"));
    EXPECT_FALSE(f.fill(selectedBg));
    EXPECT_FALSE(f.fill(todayBg));
}

TEST(DatePicker, ButtonTakesTheColumnWidthAndTheCalendarAtMost260dp) {
    for (float scale : {1.f, 2.f}) {
        for (float widthDp : {400.f, 200.f}) {
            PickerFrame f(scale, widthDp);
            f.picker.open = true;
            f.frame();
            const Drawn* button = f.fill(rgba(0x37373eff));
            const Drawn* calendar = f.fill(calendarBg);
            ASSERT_TRUE(button && calendar);
            EXPECT_EQ(button->rect.width(), widthDp * scale);
            EXPECT_EQ(calendar->rect.width(), std::min(widthDp, 260.f) * scale);
            EXPECT_EQ(calendar->rect.y0 - button->rect.y1, 6 * scale) << "6 dp below the button";
        }
    }
}
