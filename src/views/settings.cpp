#include "views/settings.h"

#include <cctype>
#include <filesystem>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "base/newestwork.h"
#include "core/db.h"
#include "core/logview.h"
#include "os/tessdata.h"

using namespace ui;

namespace {

constexpr Color errorColor = rgba(0xc80000ff);
constexpr Color savedColor = rgba(0x2e7d32ff);
constexpr auto savedShownFor = std::chrono::seconds(2);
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
    for (const std::string& part : splitList(text)) {
        auto day = parseWhole<std::int64_t>(part);
        if (!day || *day < 0 || *day > 6) return fail("Wochentag muss 0-6 sein (0=So): " + quotedText(part));
        days.push_back(*day);
    }
    return days;
}

// ---- Privacy and storage ---------------------------------------------------

void fillPrivacyFields(settingsState& st, const Config& cfg) {
    st.excludePrograms.setText(fmt::format("{}", fmt::join(cfg.ExcludePrograms, ", ")));
    st.excludeTitles.setText(fmt::format("{}", fmt::join(cfg.ExcludeTitles, ", ")));
    st.excludePrivate.value = cfg.ExcludePrivateWindows;
    st.maxStorage.setText(fmt::format("{}", cfg.MaxStorageMB));
}

// Checked after the schedule, the fields' place in the form.
Status readPrivacyFields(const settingsState& st, Config& cfg) {
    auto maxStorage = within<std::int64_t>(st.maxStorage, 0);
    if (!maxStorage) return fail("Speicherlimit muss eine ganze Zahl >= 0 sein");
    cfg.ExcludePrograms = splitList(st.excludePrograms.text());
    cfg.ExcludeTitles = splitList(st.excludeTitles.text());
    cfg.ExcludePrivateWindows = st.excludePrivate.value;
    cfg.MaxStorageMB = *maxStorage;
    return {};
}

// ---- Text recognition ------------------------------------------------------

void fillTextFields(settingsState& st, const Config& cfg) {
    st.ocrEnabled.value = cfg.OcrEnabled;
    st.ocrLanguages.setText(fmt::format("{}", fmt::join(cfg.OcrLanguages, ",")));
}

// Recognition needs the data of every language it is to read; switched off,
// the list is kept as written.
Status readTextFields(const settingsState& st, Config& cfg) {
    auto languages = splitList(st.ocrLanguages.text());
    if (st.ocrEnabled.value) {
        if (languages.empty()) return fail("Texterkennung braucht mindestens eine Sprache (z.B. deu,eng)");
        if (auto installed = checkOcrLanguages(languages); !installed) return installed;
    }
    cfg.OcrEnabled = st.ocrEnabled.value;
    cfg.OcrLanguages = std::move(languages);
    return {};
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
    if (auto privacy = readPrivacyFields(st, base); !privacy) return std::unexpected(privacy.error());
    if (auto text = readTextFields(st, base); !text) return std::unexpected(text.error());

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
    return base;
}

Dimensions drawButtonRow(const Theme& th, settingsState& st, Context& ctx) {
    const bool saved = st.savedUntil && ctx.now < *st.savedUntil;
    if (saved) ctx.invalidateAt(*st.savedUntil);
    return Flex{.axis = Axis::Horizontal, .align = Align::Middle}.layout(ctx, {
        flexed(1, [&](Context& c) {
            if (!saved) return Dimensions{c.constraints.min};
            return label(c, {.sizeSp = th.smallTextSize, .color = savedColor, .maxLines = 1}, "Gespeichert");
        }),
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
    st.scheduleDays.setText(fmt::format("{}", fmt::join(cfg->ScheduleDays, ",")));
    fillPrivacyFields(st, *cfg);
    fillTextFields(st, *cfg);
    return st;
}

std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> entries;
    for (std::string_view rest = text; !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string_view part = stripped(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (!part.empty()) entries.emplace_back(part);
    }
    return entries;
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

// The clean-up a save starts runs beside the window, on one thread that
// takes the newest saved retention: a save while a long clean-up runs never
// waits for it. The thread is owned here, not detached, so the end of the
// program waits for it instead of tearing down the store and the log under
// it; closing the store first breaks off a long deletion.
NewestWork<std::int64_t>& retentionCleanup() {
    static NewestWork<std::int64_t> cleanup([](std::int64_t days) {
        if (auto cleaned = dbCleanup(days); !cleaned) logAdd("Cleanup-Fehler: %v", cleaned.error());
    });
    return cleanup;
}

}  // namespace

namespace {

// The same folder however it is written ("a", "./a", "a/", through a link).
bool sameFolder(const std::string& a, const std::string& b) {
    auto resolved = [](const std::string& dir) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::weakly_canonical(dir, ec);
        if (ec) p = std::filesystem::path(dir).lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    return resolved(a) == resolved(b);
}

// The running program keeps its store and log where it opened them; only
// the exports follow a new output folder at once.
std::string outputDirNote(const std::string& savedDir) {
    const std::string storeDir = dbOutputDir();
    if (storeDir.empty() || sameFolder(storeDir, savedDir)) return {};
    return fmt::format(
        "ZIP-Exporte gehen ab sofort nach \"{}\". Datenbank und Log wechseln erst beim naechsten Start dorthin; "
        "die bisherigen Screenshots bleiben in \"{}\".",
        savedDir, storeDir);
}

}  // namespace

Status applySettings(settingsState& st) {
    st.savedNote.clear();
    auto cfg = readForm(st, *appConfig.get());
    if (!cfg) return std::unexpected(cfg.error());
    // One complete value: readers on other threads see the old or the new
    // configuration, never a mix.
    appConfig.set(*cfg);
    if (auto saved = SaveConfig(settingsFile, *cfg); !saved)
        return std::unexpected(wrap("Konnte nicht speichern", saved.error()));
    st.savedNote = outputDirNote(cfg->OutputDir);
    // Returns at once when the capture loop has ended: nobody would take it.
    configCh.send(*cfg);
    if (const std::int64_t days = cfg->RetentionDays; days > 0) retentionCleanup().post(days);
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

namespace {

using Rows = std::vector<Widget>;

Widget gap(float dp) {
    return [dp](Context& c) { return spacer(c, 0, dp); };
}

Widget check(const Theme& th, const char* text, CheckBox& box) {
    const CheckBoxStyle style{.boxDp = 26, .tickSp = 20, .labelSp = th.smallTextSize, .outline = th.contrastBg};
    return [&th, text, &box, style](Context& c) { return checkBox(c, th, box, text, style); };
}

// Labelled editors one below the other, 10 dp apart.
void addFields(Rows& rows, const Theme& th, std::initializer_list<std::pair<const char*, Editor*>> fields) {
    bool first = true;
    for (const auto& [text, ed] : fields) {
        if (!std::exchange(first, false)) rows.push_back(gap(10));
        rows.push_back(field(th, text, *ed));
    }
}

// A check box 14 dp below the rows before, then its labelled editors.
void addCheckedFields(Rows& rows, const Theme& th, const char* text, CheckBox& box,
                      std::initializer_list<std::pair<const char*, Editor*>> fields) {
    rows.push_back(gap(14));
    rows.push_back(check(th, text, box));
    rows.push_back(gap(8));
    addFields(rows, th, fields);
}

void addPrivacyRows(Rows& rows, const Theme& th, settingsState& st) {
    addCheckedFields(
        rows, th, "Private Browserfenster ausschliessen", st.excludePrivate,
        {{"Programme ausschliessen (mit Komma getrennt, z.B. keepassxc, 1password.exe)", &st.excludePrograms},
         {"Fenstertitel ausschliessen (mit Komma getrennt, z.B. Online-Banking)", &st.excludeTitles},
         {"Speicherlimit MB (0 = unbegrenzt)", &st.maxStorage}});
}

void addTextRows(Rows& rows, const Theme& th, settingsState& st) {
    addCheckedFields(rows, th, "Bildschirmtext erkennen", st.ocrEnabled,
                     {{"Sprachen der Texterkennung (z.B. deu,eng)", &st.ocrLanguages}});
}

Rows formRows(const Theme& th, settingsState& st) {
    Rows rows;
    addFields(rows, th,
              {{"Intervall (Sekunden)", &st.interval},
               {"JPEG-Qualitaet (1-100)", &st.quality},
               {"Aenderungsschwelle (0 = aus)", &st.threshold},
               {"Ausgabe-Verzeichnis", &st.outputDir},
               {"Skalierungsfaktor (0.1 - 1.0)", &st.scaleFactor},
               {"Idle-Timeout Minuten (0 = aus)", &st.idleTimeout},
               {"Bilder aufbewahren Tage (0 = immer)", &st.retentionDays}});
    rows.push_back(gap(14));
    rows.push_back(check(th, "Monitore zusammenfuehren", st.stitch));
    rows.push_back(gap(14));
    rows.push_back(check(th, "Zeitplan aktiv", st.scheduleEnabled));
    rows.push_back(gap(8));
    addFields(rows, th,
              {{"Zeitplan von (HH:MM)", &st.scheduleFrom},
               {"Zeitplan bis (HH:MM)", &st.scheduleTo},
               {"Wochentage (0=So..6=Sa, z.B. 1,2,3,4,5)", &st.scheduleDays}});
    addPrivacyRows(rows, th, st);
    addTextRows(rows, th, st);
    return rows;
}

}  // namespace

Dimensions drawSettingsForm(const Theme& th, settingsState& st, const std::function<void()>& onDone, Context& ctx) {
    if (st.cancel.clicked(ctx)) {
        onDone();
        ctx.invalidate();  // the next view shows at once
    }
    if (st.save.clicked(ctx)) {
        auto applied = applySettings(st);
        st.errMsg = applied ? std::string() : applied.error().msg;
        st.savedUntil = applied ? std::optional(ctx.now + savedShownFor) : std::nullopt;
    }

    const Rows rows = formRows(th, st);
    // The buttons and the error line stay in view; the fields above them
    // scroll when they do not fit.
    return Inset::uniform(20).layout(ctx, [&](Context& c) {
        return Flex{.axis = Axis::Vertical, .align = Align::Start}.layout(c, {
            flexed(1, [&](Context& l) {
                return st.fields.layout(l, th, int(rows.size()), [&](Context& rc, int i) { return rows[i](rc); });
            }),
            rigid([](Context& g) { return spacer(g, 0, 8); }),
            rigid([&](Context& e) {
                if (st.errMsg.empty()) return Dimensions{};
                return label(e, {.sizeSp = th.smallTextSize, .color = errorColor}, st.errMsg);
            }),
            rigid([&](Context& n) {
                if (st.savedNote.empty()) return Dimensions{};
                return label(n, {.sizeSp = th.smallTextSize, .color = th.fg}, st.savedNote);
            }),
            rigid([&](Context& g) { return st.savedNote.empty() ? Dimensions{} : spacer(g, 0, 6); }),
            rigid([&](Context& b) { return drawButtonRow(th, st, b); }),
        });
    });
}
