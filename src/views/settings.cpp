#include "views/settings.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "core/db.h"
#include "core/logview.h"
#include "os/tessdata.h"

using namespace ui;

namespace {

constexpr Color errorColor = rgba(0xc80000ff);
constexpr std::string_view blanks = " \t\n\v\f\r";

std::string_view stripped(std::string_view s) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The whole text as a decimal number of type T; a value out of T's range
// fails like text that is no number.
template <class T>
std::optional<T> parseWhole(std::string_view s) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads an integer where scanf's %d would: blanks, an optional sign, digits.
// A value beyond 64 bits is not read.
std::optional<std::int64_t> scanInteger(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), magnitude);
    if (ec != std::errc() || magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    pos = std::size_t(end - s.data());
    return negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

std::string text(const Editor& ed) { return std::string(stripped(ed.text())); }

// The editor's text as a number from min to max.
template <class T>
std::optional<T> within(const Editor& ed, T min, T max = std::numeric_limits<T>::max()) {
    auto v = parseWhole<T>(text(ed));
    return v && *v >= min && *v <= max ? v : std::nullopt;
}

// Week days separated by commas, in the order written; empty parts are
// skipped, so "1,,2," is 1 and 2.
Result<std::vector<std::int64_t>> parseWeekDays(std::string_view text) {
    std::vector<std::int64_t> days;
    std::string_view rest = stripped(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view part = stripped(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (part.empty()) continue;
        auto day = parseWhole<std::int64_t>(part);
        if (!day || *day < 0 || *day > 6) return fail("Wochentag muss 0-6 sein (0=So): " + quotedText(part));
        days.push_back(*day);
    }
    return days;
}

// Language names separated by commas; blanks and empty parts are skipped.
std::vector<std::string> parseLanguages(std::string_view text) {
    std::vector<std::string> languages;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view part = stripped(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (!part.empty()) languages.emplace_back(part);
    }
    return languages;
}

std::string joinLanguages(const std::vector<std::string>& languages) {
    std::string out;
    for (const std::string& lang : languages) out += (out.empty() ? "" : ",") + lang;
    return out;
}

// Recognition needs the data of every language it is to read.
Result<std::vector<std::string>> readLanguages(const settingsState& st) {
    auto languages = parseLanguages(st.ocrLanguages.text());
    if (!st.ocrEnabled.value) return languages;
    if (languages.empty()) return fail("Texterkennung braucht mindestens eine Sprache (z.B. deu,eng)");
    if (auto installed = checkOcrLanguages(languages); !installed) return std::unexpected(installed.error());
    return languages;
}

// The checks of the form, in the order the user reads them; the first
// failure is reported. Builds on `base` so that fields the form does not
// show (the monitor list) keep their values.
Result<Config> readForm(const settingsState& st, Config base) {
    constexpr double unlimited = std::numeric_limits<double>::infinity();
    auto interval = within<std::int64_t>(st.interval, 1);
    if (!interval) return fail("Intervall muss eine ganze Zahl >= 1 sein");
    auto quality = within<std::int64_t>(st.quality, 1, 100);
    if (!quality) return fail("Qualitaet muss zwischen 1 und 100 liegen");
    auto threshold = within(st.threshold, 0.0, unlimited);
    if (!threshold) return fail("Schwellwert muss >= 0 sein");
    std::string outputDir = text(st.outputDir);
    if (outputDir.empty()) return fail("Ausgabe-Verzeichnis darf nicht leer sein");
    auto scale = within(st.scaleFactor, 0.1, 1.0);
    if (!scale) return fail("Skalierungsfaktor muss zwischen 0.1 und 1.0 liegen");
    auto idle = within<std::int64_t>(st.idleTimeout, 0);
    if (!idle) return fail("Idle-Timeout muss >= 0 sein");
    auto retention = within<std::int64_t>(st.retentionDays, 0);
    if (!retention) return fail("Aufbewahrungs-Tage muessen >= 0 sein");
    std::string from = text(st.scheduleFrom), to = text(st.scheduleTo);
    if (!validHHMM(from)) return fail("Zeitplan-Von muss Format HH:MM haben (z.B. 08:00)");
    if (!validHHMM(to)) return fail("Zeitplan-Bis muss Format HH:MM haben (z.B. 18:00)");
    auto days = parseWeekDays(st.scheduleDays.text());
    if (!days) return std::unexpected(days.error());
    auto languages = readLanguages(st);
    if (!languages) return std::unexpected(languages.error());

    base.IntervalSeconds = *interval;
    base.JpegQuality = *quality;
    base.ChangeThreshold = *threshold;
    base.OutputDir = std::move(outputDir);
    base.ScaleFactor = *scale;
    base.StitchMonitors = st.stitch.value;
    base.IdleTimeoutMinutes = *idle;
    base.RetentionDays = *retention;
    base.ScheduleEnabled = st.scheduleEnabled.value;
    base.ScheduleFrom = std::move(from);
    base.ScheduleTo = std::move(to);
    base.ScheduleDays = std::move(*days);
    base.OcrEnabled = st.ocrEnabled.value;
    base.OcrLanguages = std::move(*languages);
    return base;
}

std::string joinDays(const std::vector<std::int64_t>& days) {
    std::string out;
    for (std::int64_t d : days) out += (out.empty() ? "" : ",") + std::to_string(d);
    return out;
}

Dimensions drawButtonRow(const Theme& th, settingsState& st, Context& ctx) {
    return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(ctx, {
        flexed(1, [](Context& c) { return Dimensions{c.constraints.min}; }),
        rigid([&](Context& c) { return button(c, th, st.cancel, "Abbrechen"); }),
        rigid([](Context& c) { return spacer(c, 8, 0); }),
        rigid([&](Context& c) { return button(c, th, st.save, "Speichern"); }),
    });
}

}  // namespace

Editor filteredEditor(std::string_view allowed) {
    Editor ed;
    ed.filter = [allowed](char32_t c) { return c < 0x80 && allowed.find(char(c)) != std::string_view::npos; };
    return ed;
}

settingsState newSettingsState() {
    const auto cfg = appConfig.get();
    settingsState st;
    st.interval.setText(fmt::format("{}", cfg->IntervalSeconds));
    st.quality.setText(fmt::format("{}", cfg->JpegQuality));
    st.threshold.setText(fmt::format("{:.1f}", cfg->ChangeThreshold));
    st.outputDir.setText(cfg->OutputDir);
    st.scaleFactor.setText(fmt::format("{:.2f}", cfg->ScaleFactor));
    st.idleTimeout.setText(fmt::format("{}", cfg->IdleTimeoutMinutes));
    st.retentionDays.setText(fmt::format("{}", cfg->RetentionDays));
    st.stitch.value = cfg->StitchMonitors;
    st.scheduleEnabled.value = cfg->ScheduleEnabled;
    st.scheduleFrom.setText(cfg->ScheduleFrom);
    st.scheduleTo.setText(cfg->ScheduleTo);
    st.scheduleDays.setText(joinDays(cfg->ScheduleDays));
    st.ocrEnabled.value = cfg->OcrEnabled;
    st.ocrLanguages.setText(joinLanguages(cfg->OcrLanguages));
    return st;
}

bool validHHMM(std::string_view text) {
    std::size_t pos = 0;
    auto hours = scanInteger(text, pos);
    if (!hours || pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    auto minutes = scanInteger(text, pos);
    return minutes && *hours >= 0 && *hours <= 23 && *minutes >= 0 && *minutes <= 59;
}

namespace {

// The clean-up a save starts runs beside the window. The thread is owned
// here, not detached, so the end of the program waits for it instead of
// tearing down the store and the log under it; closing the store first
// breaks off a long deletion.
std::jthread& retentionCleanup() {
    static std::jthread cleanup;
    return cleanup;
}

}  // namespace

Status applySettings(settingsState& st) {
    auto cfg = readForm(st, *appConfig.get());
    if (!cfg) return std::unexpected(cfg.error());
    // One complete value: readers on other threads see the old or the new
    // configuration, never a mix.
    appConfig.set(*cfg);
    if (auto saved = SaveConfig(settingsFile, *cfg); !saved)
        return std::unexpected(wrap("Konnte nicht speichern", saved.error()));
    // Returns at once when the capture loop has ended: nobody would take it.
    configCh.send(*cfg);
    if (const std::int64_t days = cfg->RetentionDays; days > 0) {
        // Waits for the clean-up of an earlier save, if one still runs.
        retentionCleanup() = std::jthread([days] {
            if (auto cleaned = dbCleanup(days); !cleaned) logAdd("Cleanup-Fehler: %v", cleaned.error());
        });
    }
    return {};
}

Widget field(const Theme& th, std::string text, Editor& ed) {
    return [&th, text = std::move(text), &ed](Context& ctx) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(ctx, {
            rigid([&](Context& c) { return label(c, {.sizeSp = th.smallTextSize, .color = th.fg}, text); }),
            rigid([](Context& c) { return spacer(c, 0, 4); }),
            rigid([&](Context& c) { return editor(c, th, ed, th.textSize, ""); }),
        });
    };
}

Dimensions drawSettingsForm(const Theme& th, settingsState& st, const std::function<void()>& onDone, Context& ctx) {
    bool done = st.cancel.clicked(ctx);
    if (st.save.clicked(ctx)) {
        auto applied = applySettings(st);
        done = applied.has_value();
        st.errMsg = applied ? std::string() : applied.error().msg;
    }
    if (done) {
        onDone();
        ctx.invalidate();  // the next view shows at once
    }

    const CheckBoxStyle boxStyle{.boxDp = 26, .tickSp = 20, .labelSp = th.smallTextSize, .outline = th.contrastBg};
    auto labelled = [&](const char* text, Editor& ed) { return rigid(field(th, text, ed)); };
    auto check = [&](const char* text, CheckBox& box) {
        return rigid([&th, text, &box, boxStyle](Context& c) { return checkBox(c, th, box, text, boxStyle); });
    };
    auto gap = [](float dp) { return rigid([dp](Context& c) { return spacer(c, 0, dp); }); };
    return Inset::uniform(20).layout(ctx, [&](Context& c) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(c, {
            labelled("Intervall (Sekunden)", st.interval),
            gap(10),
            labelled("JPEG-Qualitaet (1-100)", st.quality),
            gap(10),
            labelled("Aenderungsschwelle (0 = aus)", st.threshold),
            gap(10),
            labelled("Ausgabe-Verzeichnis", st.outputDir),
            gap(10),
            labelled("Skalierungsfaktor (0.1 - 1.0)", st.scaleFactor),
            gap(10),
            labelled("Idle-Timeout Minuten (0 = aus)", st.idleTimeout),
            gap(10),
            labelled("Bilder aufbewahren Tage (0 = immer)", st.retentionDays),
            gap(14),
            check("Monitore zusammenfuehren", st.stitch),
            gap(14),
            check("Zeitplan aktiv", st.scheduleEnabled),
            gap(8),
            labelled("Zeitplan von (HH:MM)", st.scheduleFrom),
            gap(10),
            labelled("Zeitplan bis (HH:MM)", st.scheduleTo),
            gap(10),
            labelled("Wochentage (0=So..6=Sa, z.B. 1,2,3,4,5)", st.scheduleDays),
            gap(14),
            check("Bildschirmtext erkennen", st.ocrEnabled),
            gap(8),
            labelled("Sprachen der Texterkennung (z.B. deu,eng)", st.ocrLanguages),
            gap(8),
            rigid([&](Context& e) {
                if (st.errMsg.empty()) return Dimensions{};
                return label(e, {.sizeSp = th.smallTextSize, .color = errorColor}, st.errMsg);
            }),
            flexed(1, [](Context& f) { return Dimensions{f.constraints.min}; }),
            rigid([&](Context& b) { return drawButtonRow(th, st, b); }),
        });
    });
}
