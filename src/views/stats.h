#pragma once
// The statistics view: screenshots per program over a chosen period, with
// the time they stand for and a bar against the largest count.
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"
#include "ui/widgets.h"

inline constexpr int periodToday = 0, periodWeek = 1, periodAll = 2;

// Lives as long as the main window. Loaded when the window opens and on
// the four buttons only, never per frame.
struct statsState {
    int period = periodToday;
    std::vector<ProcessStat> data;  // the last successful load, largest count first
    std::string loadErr;            // empty when the last load succeeded
    ui::Clickable todayBtn, weekBtn, allBtn, refreshBtn;
    ui::List list;

    // Counts the screenshots after the cutoff of `period`, now.
    void load();
};

// The instant after which a load of `period` counts screenshots: local
// midnight today, the same clock time seven calendar days back, or before
// every capture.
TimePoint statsCutoff(int period, TimePoint now);

ui::Dimensions drawStats(const ui::Theme& th, statsState& st, ui::Context& ctx);

// "45s", "12m", "3h07m": hours are not folded into days.
std::string formatDuration(std::int64_t seconds);

// A standard button, dark grey unless it is the chosen period.
ui::Widget periodBtn(const ui::Theme& th, ui::Clickable& btn, std::string label, bool active);
