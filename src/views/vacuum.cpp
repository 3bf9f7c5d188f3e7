#include "views/vacuum.h"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "app/app.h"
#include "core/db.h"
#include "core/textindex.h"
#include "views/controls.h"

using namespace ui;

namespace {

// The texts' colours keep their hue and read at 4.5:1 on white.
constexpr Color totalsColor = rgba(0x76767dff);
constexpr Color mutedColor = rgba(0x75757eff);
// The blue-grey of the title and the headings, dark enough to read at 4.5:1
// on white.
constexpr Color headingColor = rgba(0x76767cff);
constexpr Color presetBg = rgba(0x373c4bff);
constexpr Color pickerLabelColor = rgba(0x76767eff);
constexpr Color dangerBg = rgba(0xaa3232ff);
constexpr Color questionColor = rgba(0xa2693fff);
constexpr Color successColor = rgba(0x3f844dff);

constexpr const char* pickerPlaceholder = "Datum waehlen";

// The last millisecond of the local day that starts at `dayStart`: the next
// local midnight minus 1 ms, so a day of 23 or 25 hours is covered exactly.
std::int64_t dayEndMillis(TimePoint dayStart) {
    const civilDate d = localDate(dayStart);
    return unixMillis(localMidnight(d.year, d.month, d.day + 1)) - 1;
}

// "Older than": no start, and the end on today's local date moved back by
// whole calendar years and days. A year back from 29 February rolls over
// to 1 March.
vacuumPreset olderThan(std::string label, int years, int days) {
    return {std::move(label), [years, days](vacuumState& st, TimePoint now) {
                const civilDate today = localDate(now);
                st.fromPick.clearDate();
                st.toPick.setDate(localMidnight(today.year - years, today.month, today.day - days));
            }};
}

void showError(vacuumState& st, const Error& err) {
    st.statusMsg = err.msg;
    st.statusErr = true;
}

void showSuccess(vacuumState& st, std::string msg) {
    st.statusMsg = std::move(msg);
    st.statusErr = false;
    st.loadTotals();
}

// How often the panel looks at a running deletion.
constexpr std::chrono::milliseconds progressRefresh{100};

void startDeletion(vacuumState& st, millisRange range) {
    auto run = std::make_shared<deletionRun>();
    run->total = st.previewCount;
    st.deletion = run;
    std::thread([run, range] {
        auto deleted = dbDeleteRange(range.from, range.to, [&run](std::int64_t done, std::int64_t total) {
            run->done = done;
            run->total = total;
            auto totals = dbStats();
            std::lock_guard lock(run->totalsMu);
            if (totals) run->totals = *totals;
        });
        run->result = std::move(deleted);
        run->finished = true;
    }).detach();
}

void confirmDeletion(vacuumState& st, TimePoint now) {
    // The bounds of this moment, not those of the preview: an empty end
    // means up to now.
    if (auto range = st.rangeBounds(now); !range) {
        showError(st, range.error());
    } else {
        startDeletion(st, *range);
    }
    st.previewDone = false;
    st.confirming = false;
}

// A running deletion's progress and the totals as its steps commit; once
// it has ended, its outcome.
void followDeletion(vacuumState& st, Context& ctx) {
    if (!st.deletion) return;
    deletionRun& run = *st.deletion;
    if (!run.finished) {
        st.statusMsg = fmt::format("Wird geloescht\u2026 {} von {}", run.done.load(), run.total.load());
        st.statusErr = false;
        std::lock_guard lock(run.totalsMu);
        if (run.totals) {
            st.totalCount = run.totals->count;
            st.totalSize = run.totals->bytes;
        }
        ctx.invalidateAt(ctx.now + progressRefresh);
        return;
    }
    auto deleted = std::move(run.result);
    st.deletion.reset();
    if (!deleted)
        showError(st, deleted.error());
    else
        showSuccess(st, fmt::format("{} Screenshots geloescht.", *deleted));
}

void compact(vacuumState& st) {
    if (auto done = dbVacuum(); !done)
        showError(st, done.error());
    else
        showSuccess(st, "Datenbank komprimiert.");
}

void handleInput(vacuumState& st, Context& ctx) {
    if (st.fromPick.update(ctx)) st.runPreview(ctx.now);
    if (st.toPick.update(ctx)) st.runPreview(ctx.now);
    for (std::size_t i = 0; i < st.presetBtns.size(); ++i) {
        if (!st.presetBtns[i].clicked(ctx)) continue;
        vacuumPresets()[i].apply(st, ctx.now);
        st.fromPick.open = st.toPick.open = false;
        st.runPreview(ctx.now);
    }
    if (st.refreshBtn.clicked(ctx)) {
        st.loadTotals();
        st.previewDone = st.confirming = false;
        st.statusMsg.clear();
    }
    if (st.deleteBtn.clicked(ctx) && st.previewDone && st.previewCount > 0) st.confirming = true;
    if (st.cancelBtn.clicked(ctx)) st.confirming = false;
    if (st.confirmBtn.clicked(ctx) && st.confirming && !st.deletion) confirmDeletion(st, ctx.now);
    // A compaction would wait for the deletion's steps and then hold the
    // window until it ends.
    if (st.vacuumBtn.clicked(ctx) && !st.deletion) compact(st);
}

// ---- Layout -------------------------------------------------------------------

FlexChild gap(float dp) {
    return rigid([dp](Context& c) { return spacer(c, 0, dp); });
}
FlexChild hgap(float dp) {
    return rigid([dp](Context& c) { return spacer(c, dp, 0); });
}

FlexChild text(float sizeSp, Color color, std::string s) {
    return rigid([sizeSp, color, s = std::move(s)](Context& c) { return label(c, {.sizeSp = sizeSp, .color = color}, s); });
}

Dimensions presetRow(const Theme& th, vacuumState& st, Context& ctx) {
    std::vector<FlexChild> buttons;
    for (std::size_t i = 0; i < st.presetBtns.size(); ++i) {
        if (i > 0) buttons.push_back(hgap(6));
        buttons.push_back(rigid([&th, &st, i](Context& c) {
            return button(c, th, st.presetBtns[i], vacuumPresets()[i].label, presetBg, 13);
        }));
    }
    return Flex{.axis = Axis::Horizontal, .align = Align::Start}.layout(ctx, buttons);
}

FlexChild pickerColumn(const Theme& th, datePicker& pick, const char* caption) {
    return flexed(1, [&th, &pick, caption](Context& c) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(c, {
            text(14, pickerLabelColor, caption),
            gap(4),
            rigid([&](Context& p) { return pick.layout(p, th, pickerPlaceholder); }),
        });
    });
}

Dimensions rangeRow(const Theme& th, vacuumState& st, Context& ctx) {
    return Flex{.axis = Axis::Horizontal, .align = Align::Start}.layout(ctx, {
        pickerColumn(th, st.fromPick, "Von (leer = Anfang)"),
        hgap(16),
        pickerColumn(th, st.toPick, "Bis (leer = heute)"),
    });
}

// What the preview offers: nothing to delete, "Loeschen", or the question.
Dimensions actionRow(const Theme& th, vacuumState& st, Context& ctx) {
    if (st.previewCount == 0) return label(ctx, {.sizeSp = 14, .color = mutedColor}, "Nichts zu loeschen.");
    if (!st.confirming) return button(ctx, th, st.deleteBtn, "Loeschen", dangerBg);
    return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(ctx, {
        text(14, questionColor, fmt::format("Wirklich {} loeschen?", st.previewCount)),
        hgap(12),
        rigid([&](Context& c) { return button(c, th, st.confirmBtn, "Ja, loeschen", dangerBg); }),
        hgap(8),
        rigid([&](Context& c) { return button(c, th, st.cancelBtn, "Abbrechen"); }),
    });
}

Dimensions bottomRow(const Theme& th, vacuumState& st, Context& ctx) {
    return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(ctx, {
        rigid([&](Context& c) {
            constexpr const char* compactText = "Datenbank komprimieren";
            return st.deletion ? disabledButton(c, th, compactText) : button(c, th, st.vacuumBtn, compactText);
        }),
        flexed(1, [](Context& c) { return Dimensions{c.constraints.min}; }),
        rigid([&](Context& c) { return button(c, th, st.refreshBtn, "Aktualisieren"); }),
    });
}

std::string retentionText() {
    const std::int64_t days = appConfig.get()->RetentionDays;
    if (days > 0) return fmt::format("Automatische Loeschung: aelter als {} Tage (taeglich)", days);
    return "Automatische Loeschung: deaktiviert (siehe Einstellungen)";
}

}  // namespace

void vacuumState::loadTotals() {
    if (auto totals = dbStats()) {
        totalCount = totals->count;
        totalSize = totals->bytes;
    }
    if (auto textBytes = dbTextIndexBytes()) textIndexSize = *textBytes;
}

Result<millisRange> vacuumState::rangeBounds(TimePoint now) const {
    const millisRange range{fromPick.hasDate ? unixMillis(fromPick.t) : 0,
                            toPick.hasDate ? dayEndMillis(toPick.t) : unixMillis(now)};
    if (range.to < range.from) return fail("'Von' liegt nach 'Bis'");
    return range;
}

void vacuumState::runPreview(TimePoint now) {
    auto range = rangeBounds(now);
    auto counted = range ? dbCountRange(range->from, range->to) : std::unexpected(range.error());
    if (!counted) {
        showError(*this, counted.error());
        previewDone = false;
        return;
    }
    previewCount = counted->count;
    previewSize = counted->bytes;
    previewDone = true;
    confirming = false;
    statusMsg.clear();
}

const std::array<vacuumPreset, 4>& vacuumPresets() {
    static const std::array<vacuumPreset, 4> presets{
        olderThan("Aelter als 30 Tage", 0, 30),
        olderThan("Aelter als 90 Tage", 0, 90),
        olderThan("Aelter als 1 Jahr", 1, 0),
        vacuumPreset{"Gesamter Zeitraum",
                     [](vacuumState& st, TimePoint) {
                         st.fromPick.clearDate();
                         st.toPick.clearDate();
                     }},
    };
    return presets;
}

Dimensions drawVacuumPanel(const Theme& th, vacuumState& st, Context& ctx) {
    handleInput(st, ctx);
    followDeletion(st, ctx);

    std::vector<FlexChild> rows{
        text(20, headingColor, "Aufraeumen"),
        gap(10),
        text(16, totalsColor,
             fmt::format("Gespeichert: {} Screenshots  -  {}", st.totalCount, formatBytes(st.totalSize))),
        gap(4),
        text(14, totalsColor, fmt::format("Bildschirmtext-Index: {}", formatBytes(st.textIndexSize))),
        gap(6),
        text(14, mutedColor, retentionText()),
        gap(18),
        text(16, headingColor, "Bereich manuell loeschen"),
        gap(8),
        rigid([&](Context& c) { return presetRow(th, st, c); }),
        gap(12),
        rigid([&](Context& c) { return rangeRow(th, st, c); }),
    };
    if (st.previewDone) {
        rows.push_back(gap(14));
        rows.push_back(text(16, headingColor, fmt::format("Im Bereich: {} Screenshots  -  {}", st.previewCount,
                                                          formatBytes(st.previewSize))));
        rows.push_back(gap(8));
        rows.push_back(rigid([&](Context& c) { return actionRow(th, st, c); }));
    }
    rows.push_back(flexed(1, [](Context& c) { return Dimensions{c.constraints.min}; }));
    if (!st.statusMsg.empty()) {
        rows.push_back(rigid([&](Context& c) {
            return Inset{0, 10, 0, 0}.layout(c, [&](Context& l) {
                return label(l, {.sizeSp = 14, .color = st.statusErr ? errorTextColor : successColor}, st.statusMsg);
            });
        }));
    }
    rows.push_back(rigid([&](Context& c) { return bottomRow(th, st, c); }));

    return Inset::uniform(20).layout(ctx, [&](Context& c) {
        // Every row gets the full inner width: texts stay at the left and
        // buttons placed directly in the column grow to that width.
        Context full = c.with({{c.constraints.max.x, 0}, c.constraints.max});
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(full, rows);
    });
}
