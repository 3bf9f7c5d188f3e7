#include "views/datepicker.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "base/localclock.h"
#include "views/controls.h"

using namespace ui;

namespace {

constexpr Color placeholderBg = rgba(0x37373eff);
constexpr Color calendarBg = rgba(0x222228ff);
constexpr Color weekdayColor = rgba(0x787878ff);
// The month title on the dark calendar (the light grey the white content
// area no longer uses).
constexpr Color titleColor = rgba(0xd2d2d2ff);
constexpr Color dayColor = rgba(0xdcdce1ff);
constexpr Color selectedBg = rgba(0x3c6ec8ff);
constexpr Color todayBg = rgba(0x325a32ff);
constexpr Color clearColor = rgba(0x9696a0ff);

constexpr float calendarMaxWidthDp = 260;
constexpr float cellHeightDp = 24;

// English month names in the title, German weekday labels below it.
constexpr const char* monthAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* weekdayLabels[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

std::string keyOf(int year, int month, int day) { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

// A row of seven cells of equal width; `cell` draws cell i (0 = Monday).
Dimensions weekRow(Context& ctx, const std::function<Dimensions(Context&, int)>& cell) {
    std::vector<FlexChild> cells;
    cells.reserve(7);
    for (int i = 0; i < 7; ++i) cells.push_back(flexed(1, [&cell, i](Context& c) { return cell(c, i); }));
    return Flex{.axis = Axis::Horizontal, .align = Align::Start}.layout(ctx, cells);
}

}  // namespace

civilDate localDate(TimePoint t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    const std::tm tm = localCalendar(secs);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

TimePoint localMidnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;  // the date decides whether daylight-saving time applies
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

void datePicker::setDate(TimePoint when) {
    const civilDate d = localDate(when);
    t = localMidnight(d.year, d.month, d.day);
    hasDate = true;
    viewYear = d.year;
    viewMonth = d.month;
    inited = true;
}

void datePicker::clearDate() {
    t = TimePoint{};
    hasDate = false;
}

void datePicker::ensureInit(TimePoint now) {
    if (inited) return;
    const civilDate d = localDate(now);
    viewYear = d.year;
    viewMonth = d.month;
    inited = true;
}

monthLayout datePicker::monthGrid() const {
    using namespace std::chrono;
    const year_month shown{year{viewYear}, month{unsigned(viewMonth)}};
    const weekday first{sys_days{shown / 1}};
    return {int((first.c_encoding() + 6) % 7), int(unsigned((shown / last).day()))};
}

bool datePicker::update(Context& ctx) {
    ensureInit(ctx.now);
    bool changed = false;
    if (toggle.clicked(ctx)) open = !open;
    if (prevMonth.clicked(ctx) && --viewMonth < 1) {
        viewMonth = 12;
        --viewYear;
    }
    if (nextMonth.clicked(ctx) && ++viewMonth > 12) {
        viewMonth = 1;
        ++viewYear;
    }
    if (clearBtn.clicked(ctx)) {
        clearDate();
        open = false;
        changed = true;
    }
    const monthLayout grid = monthGrid();
    for (int k = 0; k < calendarCells; ++k) {
        const int day = k - grid.offset + 1;
        if (day < 1 || day > grid.days || !dayBtns[std::size_t(k)].clicked(ctx)) continue;
        setDate(localMidnight(viewYear, viewMonth, day));
        open = false;
        changed = true;
    }
    return changed;
}

Dimensions datePicker::layout(Context& ctx, const Theme& th, std::string_view placeholder) {
    ensureInit(ctx.now);
    std::vector<FlexChild> parts{rigid([&](Context& c) {
        if (hasDate) return button(c, th, toggle, dayKey(t));
        return button(c, th, toggle, placeholder, placeholderBg);
    })};
    if (open)
        parts.push_back(rigid([&](Context& c) {
            return Inset{6, 0, 0, 0}.layout(c, [&](Context& cal) { return drawCalendar(cal, th); });
        }));
    return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, parts);
}

Dimensions datePicker::drawCalendar(Context& ctx, const Theme& th) {
    const int maxWidth = std::min(ctx.constraints.max.x, ctx.dp(calendarMaxWidthDp));
    Context bounded = ctx.with({{}, {maxWidth, ctx.constraints.max.y}});
    const monthLayout grid = monthGrid();
    const std::string todayKey = dayKey(ctx.now);
    const std::string chosenKey = hasDate ? dayKey(t) : std::string();
    const std::string title = fmt::format("{} {:04}", monthAbbrev[viewMonth - 1], viewYear);

    auto header = [&](Context& c) {
        return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(c, {
            rigid(smallBtn(th, prevMonth, "<")),
            flexed(1, [&](Context& l) {
                return label(l, {.sizeSp = th.smallTextSize, .color = titleColor, .align = Align::Middle, .maxLines = 1},
                             title);
            }),
            rigid(smallBtn(th, nextMonth, ">")),
        });
    };
    auto weekdays = [&](Context& c) {
        return weekRow(c, [](Context& cell, int i) {
            return label(cell, {.sizeSp = 12, .color = weekdayColor, .align = Align::Middle, .maxLines = 1},
                         weekdayLabels[i]);
        });
    };
    auto week = [&](int row) {
        return [&, row](Context& c) {
            return weekRow(c, [&, row](Context& cell, int col) {
                const int k = row * 7 + col, day = k - grid.offset + 1;
                if (day < 1 || day > grid.days) return Dimensions{{cell.constraints.min.x, cell.dp(cellHeightDp)}};
                const std::string key = keyOf(viewYear, viewMonth, day);
                return dayCell(cell, dayBtns[std::size_t(k)], day, key == chosenKey, key == todayKey);
            });
        };
    };
    auto clearEntry = [&](Context& c) {
        return clearBtn.layout(c, [](Context& in) {
            return Inset{2, 2, 0, 0}.layout(in, [](Context& l) {
                return label(l, {.sizeSp = 12, .color = clearColor, .maxLines = 1}, "Leeren");
            });
        });
    };
    auto gap = [](float dp) { return rigid([dp](Context& c) { return spacer(c, 0, dp); }); };

    std::vector<FlexChild> rows{rigid(header), gap(4), rigid(weekdays), gap(2)};
    for (int row = 0; row < calendarCells / 7; ++row) rows.push_back(rigid(week(row)));
    rows.push_back(gap(4));
    rows.push_back(rigid(clearEntry));

    return Stack{}.layout(bounded, {
        expanded([](Context& c) {
            fillRect(c, c.constraints.min, calendarBg, float(c.dp(6)));
            return Dimensions{c.constraints.min};
        }),
        stacked([&](Context& c) {
            return Inset::uniform(8).layout(c, [&](Context& in) {
                return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(in, rows);
            });
        }),
    });
}

Dimensions datePicker::dayCell(Context& ctx, Clickable& btn, int day, bool selected, bool today) {
    const Point size{ctx.constraints.max.x, ctx.dp(cellHeightDp)};
    Context cell = ctx.with(exact(size));
    return btn.layout(cell, [&](Context& c) {
        if (selected)
            fillRect(c, size, selectedBg);
        else if (today)
            fillRect(c, size, todayBg);
        Stack{.alignX = Align::Middle, .alignY = Align::Middle}.layout(c, {stacked([&](Context& l) {
            return label(l, {.sizeSp = 14, .color = dayColor, .maxLines = 1}, fmt::format("{}", day));
        })});
        return Dimensions{size};
    });
}
