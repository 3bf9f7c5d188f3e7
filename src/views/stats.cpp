#include "views/stats.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "app/app.h"
#include "base/localclock.h"
#include "views/controls.h"

using namespace ui;

namespace {

constexpr Color inactivePeriodColor = rgba(0x323232ff);
constexpr Color countColor = rgba(0xa0a0a0ff);
constexpr Color barPalette[] = {rgba(0x4682dcff), rgba(0x46be82ff), rgba(0xdc8246ff), rgba(0xb446dcff),
                                rgba(0xdcc83cff)};
constexpr float barHeightDp = 12;
constexpr int minBarPx = 2;

TimePoint localMidnight(TimePoint now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local = localCalendar(t);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;  // midnight may lie on the other side of a daylight-saving change
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Screenshots of a row stand for this many seconds; a configured interval
// from the file is not range-checked, so the product must not overflow.
std::int64_t estimatedSeconds(std::int64_t count, std::int64_t interval) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(count, interval, &product)) return product;
    return (count < 0) == (interval < 0) ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::int64_t>::min();
}

// Width of a row's bar: its share of the largest count, at least 2 px.
int barWidth(std::int64_t count, std::int64_t largest, int available) {
    int w = largest > 0 ? int(double(count) / double(largest) * double(available)) : 0;
    return std::max(w, minBarPx);
}

// A text centred in all of the space given.
Dimensions centredText(Context& ctx, float sizeSp, Color color, std::string_view text) {
    Context full = ctx.with(exact(ctx.constraints.max));
    return Stack{.alignX = Align::Middle, .alignY = Align::Middle}.layout(full, {stacked([&](Context& c) {
        return label(c, {.sizeSp = sizeSp, .color = color, .maxLines = 1}, text);
    })});
}

Dimensions drawTopBar(const Theme& th, statsState& st, Context& ctx) {
    return Inset{8, 8, 12, 12}.layout(ctx, [&](Context& c) {
        return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(c, {
            rigid(periodBtn(th, st.todayBtn, "Heute", st.period == periodToday)),
            rigid([](Context& s) { return spacer(s, 4, 0); }),
            rigid(periodBtn(th, st.weekBtn, "Woche", st.period == periodWeek)),
            rigid([](Context& s) { return spacer(s, 4, 0); }),
            rigid(periodBtn(th, st.allBtn, "Gesamt", st.period == periodAll)),
            flexed(1, [](Context& s) { return Dimensions{s.constraints.min}; }),
            rigid([&](Context& b) { return button(b, th, st.refreshBtn, "Aktualisieren"); }),
        });
    });
}

Dimensions drawRow(const Theme& th, const ProcessStat& stat, std::int64_t largest, std::int64_t interval, int index,
                   Context& ctx) {
    return Inset{4, 4, 12, 12}.layout(ctx, [&](Context& c) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(c, {
            rigid([&](Context& line) {
                return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(line, {
                    flexed(1, [&](Context& l) {
                        return label(l, {.sizeSp = th.smallTextSize, .color = secondaryTextColor, .maxLines = 1},
                                     stat.ProcessName);
                    }),
                    rigid([&](Context& l) {
                        return label(l, {.sizeSp = th.smallTextSize, .color = countColor, .maxLines = 1},
                                     fmt::format("{}  {}", stat.Count,
                                                 formatDuration(estimatedSeconds(stat.Count, interval))));
                    }),
                });
            }),
            rigid([](Context& s) { return spacer(s, 0, 3); }),
            rigid([&](Context& b) {
                const Point size{b.constraints.max.x, b.dp(barHeightDp)};
                fillRect(b, {barWidth(stat.Count, largest, size.x), size.y},
                         barPalette[std::size_t(index) % std::size(barPalette)]);
                return Dimensions{size};
            }),
        });
    });
}

Dimensions drawBody(const Theme& th, statsState& st, Context& ctx) {
    if (!st.loadErr.empty()) return centredText(ctx, th.textSize, errorTextColor, "Fehler: " + st.loadErr);
    if (st.data.empty()) return centredText(ctx, th.textSize, th.fg, "Keine Daten im gewaehlten Zeitraum");
    const std::int64_t largest = st.data.front().Count;
    const std::int64_t interval = appConfig.get()->IntervalSeconds;
    return st.list.layout(ctx, th, int(st.data.size()), [&](Context& c, int i) {
        return drawRow(th, st.data[std::size_t(i)], largest, interval, i, c);
    });
}

}  // namespace

TimePoint statsCutoff(int period, TimePoint now) {
    switch (period) {
    case periodToday: return localMidnight(now);
    case periodWeek: return fromUnixMillis(retentionCutoffMillis(now, 7));
    // The earliest instant the clock can express lies before every capture.
    default: return TimePoint::min();
    }
}

void statsState::load() {
    auto stats = dbProcessStats(statsCutoff(period, std::chrono::system_clock::now()));
    if (!stats) {
        loadErr = stats.error().msg;
        return;
    }
    data = std::move(*stats);
    loadErr.clear();
}

Dimensions drawStats(const Theme& th, statsState& st, Context& ctx) {
    const std::pair<Clickable*, int> periods[] = {
        {&st.todayBtn, periodToday}, {&st.weekBtn, periodWeek}, {&st.allBtn, periodAll}};
    for (auto [btn, period] : periods) {
        if (!btn->clicked(ctx)) continue;
        st.period = period;
        st.load();
    }
    if (st.refreshBtn.clicked(ctx)) st.load();

    return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, {
        rigid([&](Context& c) { return drawTopBar(th, st, c); }),
        flexed(1, [&](Context& c) { return drawBody(th, st, c); }),
    });
}

std::string formatDuration(std::int64_t seconds) {
    if (seconds < 60) return fmt::format("{}s", seconds);
    if (seconds < 3600) return fmt::format("{}m", seconds / 60);
    return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

Widget periodBtn(const Theme& th, Clickable& btn, std::string label, bool active) {
    return [&th, &btn, label = std::move(label), active](Context& ctx) {
        return button(ctx, th, btn, label, active ? std::nullopt : std::optional(inactivePeriodColor));
    };
}
