#pragma once
// A date picker: a button that shows the chosen calendar date, or a
// placeholder when there is none, and opens a Monday-first month calendar
// below itself in the flow of the layout. All dates are local calendar dates.
#include <array>
#include <string_view>

#include "base/textfmt.h"
#include "ui/widgets.h"

// A calendar date in local time.
struct civilDate {
    int year = 0, month = 0, day = 0;  // month 1 to 12
};
civilDate localDate(TimePoint t);
// 00:00:00.000 local time of the given date. Days and months outside their
// range roll over into the neighbouring ones: day 0 is the last day of the
// previous month, 29 February of a common year is 1 March.
TimePoint localMidnight(int year, int month, int day);

// Where the days of a month lie in the 6 x 7 grid.
struct monthLayout {
    int offset = 0;  // empty cells before day 1: 0 when it is a Monday, 6 when a Sunday
    int days = 0;    // days of the month, 28 to 31
};

inline constexpr int calendarCells = 42;

struct datePicker {
    TimePoint t{};         // 00:00 local time of the chosen day; the zero time point when none
    bool hasDate = false;
    bool open = false;     // the calendar is shown below the button
    ui::Clickable toggle;  // the button itself
    ui::Clickable prevMonth, nextMonth, clearBtn;
    std::array<ui::Clickable, calendarCells> dayBtns;  // row by row from the top left
    int viewYear = 0;
    int viewMonth = 0;     // 1 to 12
    bool inited = false;   // viewYear and viewMonth are set

    // Chooses the local date of `when` and shows its month; `open` stays.
    void setDate(TimePoint when);
    // Removes the date; the shown month and `open` stay.
    void clearDate();
    // Shows the month of `now` unless a month is shown already.
    void ensureInit(TimePoint now);
    monthLayout monthGrid() const;

    // Takes the frame's clicks; true when a day was chosen or the date cleared.
    bool update(ui::Context& ctx);
    // The button and, while open, the calendar below it.
    ui::Dimensions layout(ui::Context& ctx, const ui::Theme& th, std::string_view placeholder);
    ui::Dimensions drawCalendar(ui::Context& ctx, const ui::Theme& th);
    static ui::Dimensions dayCell(ui::Context& ctx, ui::Clickable& btn, int day, bool selected, bool today);
};
