#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "app/app.h"
#include "app/capture.h"
#include "app/tray.h"
#include "core/logview.h"
#include "support/fake_platform.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/mainwindow.h"
#include "views/settings.h"

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

namespace {

const std::string intervalMsg = "Intervall muss eine ganze Zahl >= 1 sein";
const std::string qualityMsg = "Qualitaet muss zwischen 1 und 100 liegen";
const std::string thresholdMsg = "Schwellwert muss >= 0 sein";
const std::string outputMsg = "Ausgabe-Verzeichnis darf nicht leer sein";
const std::string scaleMsg = "Skalierungsfaktor muss zwischen 0.1 und 1.0 liegen";
const std::string idleMsg = "Idle-Timeout muss >= 0 sein";
const std::string retentionMsg = "Aufbewahrungs-Tage muessen >= 0 sein";
const std::string fromMsg = "Zeitplan-Von muss Format HH:MM haben (z.B. 08:00)";
const std::string toMsg = "Zeitplan-Bis muss Format HH:MM haben (z.B. 18:00)";
const std::string daysMsg = "Wochentag muss 0-6 sein (0=So): ";
constexpr const char* beyond64Bits = "18446744073709551617";

// The configuration the form starts from: no retention, so that saves
// start no clean-up unless a test asks for one.
Config startConfig() {
    Config c;
    c.RetentionDays = 0;
    c.Monitors = {1, 0};
    return c;
}

// Language data of its own for the form's check: "deu" and "eng" only.
struct FakeLanguageData {
    FakeLanguageData() {
        for (const char* name : {"deu.traineddata", "eng.traineddata"}) testutil::writeFile(dir.file(name), "x");
        testutil::setMode(dir.path(), 0755);  // also for the tests' unprivileged user
    }
    testutil::TempDir dir;
    testutil::ScopedEnv env{"TESSDATA_PREFIX", dir.path().string().c_str()};
};

// Runs in a working directory of its own, with no capture loop: a save's
// configuration is taken off the queue by the test.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        appConfig.set(startConfig());
        while (configCh.tryRecv()) {
        }
        logClear();
    }
    void TearDown() override {
        while (configCh.tryRecv()) {
        }
        configCh.reopen();
        appConfig.set(Config{});
    }

    // Saves and returns what reached the capture loop's queue.
    std::optional<Config> save(settingsState& st) {
        auto applied = applySettings(st);
        EXPECT_TRUE(applied) << applied.error().msg;
        return configCh.tryRecv();
    }
    fs::path file(const char* name) const { return work.path() / name; }
    FakeLanguageData languages;
    std::vector<std::string> entries(const char* dir = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(work.path() / dir)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd{work.path()};
};

using EditorOf = ui::Editor settingsState::*;

// For waitFor: true once a log entry starting with `prefix` was written.
std::function<bool()> loggedLine(std::string prefix) {
    return [prefix = std::move(prefix)] {
        for (const auto& e : logEntriesSnapshot())
            if (e.msg.starts_with(prefix)) return true;
        return false;
    };
}

}  // namespace

TEST(ValidHHMM, HoursAndMinutesFromTheStartOfTheText) {
    const std::pair<const char*, bool> cases[] = {
        {"08:00", true},  {"8:00", true},   {"0:0", true},    {"23:59", true},  {"08:00:30", true},
        {"7:5 Uhr", true}, {"24:00", false}, {"08:60", false}, {"0800", false},  {"", false},
        {":30", false},   {"8:", false},    {"-1:00", false}, {"8;00", false},
        {"99999999999999999999:00", false}, {"08:99999999999999999999", false},
    };
    for (auto [text, valid] : cases) EXPECT_EQ(validHHMM(text), valid) << text;
}

TEST_F(Settings, EveryCheckRefusesWithItsMessageAndChangesNothing) {
    struct Case {
        EditorOf field;
        std::string text;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {&settingsState::interval, "", intervalMsg},
        {&settingsState::interval, "   ", intervalMsg},
        {&settingsState::interval, "0", intervalMsg},
        {&settingsState::interval, beyond64Bits, intervalMsg},
        {&settingsState::interval, "1", ""},
        {&settingsState::interval, " 9223372036854775807 ", ""},
        {&settingsState::quality, "0", qualityMsg},
        {&settingsState::quality, "101", qualityMsg},
        {&settingsState::quality, beyond64Bits, qualityMsg},
        {&settingsState::quality, "1", ""},
        {&settingsState::quality, "100", ""},
        {&settingsState::threshold, "0", ""},
        {&settingsState::threshold, ".5", ""},
        {&settingsState::threshold, "1.2.3", thresholdMsg},
        {&settingsState::threshold, ".", thresholdMsg},
        {&settingsState::threshold, "", thresholdMsg},
        {&settingsState::outputDir, "   ", outputMsg},
        {&settingsState::outputDir, "", outputMsg},
        {&settingsState::scaleFactor, "0.05", scaleMsg},
        {&settingsState::scaleFactor, "1.01", scaleMsg},
        {&settingsState::scaleFactor, "0.1", ""},
        {&settingsState::scaleFactor, "1", ""},
        {&settingsState::idleTimeout, "", idleMsg},
        {&settingsState::idleTimeout, beyond64Bits, idleMsg},
        {&settingsState::idleTimeout, "0", ""},
        {&settingsState::retentionDays, "", retentionMsg},
        {&settingsState::retentionDays, "0", ""},
        {&settingsState::scheduleFrom, "24:00", fromMsg},
        {&settingsState::scheduleFrom, "08:60", fromMsg},
        {&settingsState::scheduleFrom, "0800", fromMsg},
        {&settingsState::scheduleFrom, "", fromMsg},
        {&settingsState::scheduleFrom, "8:00", ""},
        {&settingsState::scheduleFrom, "08:00:30", ""},
        {&settingsState::scheduleTo, "24:00", toMsg},
        {&settingsState::scheduleDays, "7", daysMsg + "\"7\""},
        {&settingsState::scheduleDays, "1, 9 ,2", daysMsg + "\"9\""},
        {&settingsState::scheduleDays, "1," + std::string(beyond64Bits), daysMsg + "\"" + beyond64Bits + "\""},
        {&settingsState::scheduleDays, "1,,2,3", ""},
        {&settingsState::scheduleDays, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        settingsState st = newSettingsState();
        (st.*c.field).setText(c.text);
        const Config before = *appConfig.get();
        const std::string fileBefore = testutil::readFile(file("config.yaml"));
        auto applied = applySettings(st);
        if (c.message.empty()) {
            EXPECT_TRUE(applied) << applied.error().msg;
            EXPECT_TRUE(configCh.tryRecv());
            EXPECT_EQ(testutil::readFile(file("config.yaml")), encodeConfig(*appConfig.get()));
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().msg, c.message);
            EXPECT_FALSE(configCh.tryRecv());
            EXPECT_EQ(*appConfig.get(), before);
            EXPECT_EQ(testutil::readFile(file("config.yaml")), fileBefore);
        }
    }
}

TEST_F(Settings, TextRecognitionNeedsTheDataOfEveryLanguageOnlyWhileOn) {
    const std::string dir = languages.dir.path().string();
    struct Case {
        bool on;
        std::string text;
        std::vector<std::string> saved;
        std::string message;  // empty: accepted
    } cases[] = {
        {true, " eng , deu,", {"eng", "deu"}, ""},
        {true, "deu,fra", {}, "Sprachdaten fuer \"fra\" nicht installiert (fra.traineddata fehlt in " + dir + ")"},
        {true, "../eng", {}, "Ungueltiger Sprachname: \"../eng\""},
        {true, " , ", {}, "Texterkennung braucht mindestens eine Sprache (z.B. deu,eng)"},
        {false, "fra", {"fra"}, ""},
        {false, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        settingsState st = newSettingsState();
        EXPECT_TRUE(st.ocrEnabled.value);
        EXPECT_EQ(st.ocrLanguages.text(), "deu,eng");
        st.ocrEnabled.value = c.on;
        st.ocrLanguages.setText(c.text);
        auto applied = applySettings(st);
        if (!c.message.empty()) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().msg, c.message);
            continue;
        }
        ASSERT_TRUE(applied) << applied.error().msg;
        EXPECT_EQ(appConfig.get()->OcrEnabled, c.on);
        EXPECT_EQ(appConfig.get()->OcrLanguages, c.saved);
        configCh.tryRecv();
        appConfig.set(startConfig());
    }
}

TEST_F(Settings, RefusalLeavesFileAndConfigurationAlone) {
    settingsState st = newSettingsState();
    st.interval.setText("0");
    st.quality.setText("0");
    st.scheduleDays.setText("9");
    auto applied = applySettings(st);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().msg, intervalMsg) << "only the first failure in the form's order";
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(*appConfig.get(), startConfig());
}

TEST_F(Settings, SaveStoresTheParsedValuesAndWritesConfigYaml) {
    testutil::writeFile(file("other.yaml"), "interval_seconds: 9\n");
    settingsState st = newSettingsState();
    st.interval.setText("5");
    st.quality.setText("80");
    st.threshold.setText(".5");
    st.outputDir.setText("  meine aufnahmen  ");
    st.scaleFactor.setText("0.5");
    st.idleTimeout.setText("0");
    st.stitch.value = false;
    st.scheduleEnabled.value = true;
    st.scheduleFrom.setText(" 8:00:30 ");
    st.scheduleTo.setText("17:30");
    st.scheduleDays.setText("3,1,3,");
    auto sent = save(st);

    Config want = startConfig();
    want.IntervalSeconds = 5;
    want.JpegQuality = 80;
    want.ChangeThreshold = 0.5;
    want.OutputDir = "meine aufnahmen";
    want.ScaleFactor = 0.5;
    want.IdleTimeoutMinutes = 0;
    want.StitchMonitors = false;
    want.ScheduleEnabled = true;
    want.ScheduleFrom = "8:00:30";
    want.ScheduleTo = "17:30";
    want.ScheduleDays = {3, 1, 3};
    EXPECT_EQ(*appConfig.get(), want);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, want);
    EXPECT_EQ(testutil::readFile(file("config.yaml")),
              "interval_seconds: 5\n"
              "output_dir: meine aufnahmen\n"
              "jpeg_quality: 80\n"
              "monitors:\n"
              "    - 1\n"
              "    - 0\n"
              "change_threshold: 0.5\n"
              "stitch_monitors: false\n"
              "scale_factor: 0.5\n"
              "idle_timeout_minutes: 0\n"
              "retention_days: 0\n"
              "schedule_enabled: true\n"
              "schedule_days:\n"
              "    - 3\n"
              "    - 1\n"
              "    - 3\n"
              "schedule_from: \"8:00:30\"\n"
              "schedule_to: \"17:30\"\n");
    EXPECT_EQ(testutil::fileMode(file("config.yaml")), 0600u) << "a new file is private";
    EXPECT_EQ(testutil::readFile(file("other.yaml")), "interval_seconds: 9\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"config.yaml", "other.yaml"})) << "no temporary file stays";
}

TEST_F(Settings, FormShowsRoundedNumbersAndSavingItUnchangedStoresThem) {
    Config c = startConfig();
    c.ChangeThreshold = 2.36;
    c.ScaleFactor = 0.256;
    c.ScheduleDays = {1, 2, 3, 4, 5};
    c.ScheduleEnabled = true;
    c.StitchMonitors = false;
    appConfig.set(c);
    settingsState st = newSettingsState();
    EXPECT_EQ(st.interval.text(), "2");
    EXPECT_EQ(st.quality.text(), "50");
    EXPECT_EQ(st.threshold.text(), "2.4");
    EXPECT_EQ(st.outputDir.text(), "screenshots");
    EXPECT_EQ(st.scaleFactor.text(), "0.26");
    EXPECT_EQ(st.idleTimeout.text(), "5");
    EXPECT_EQ(st.retentionDays.text(), "0");
    EXPECT_EQ(st.scheduleFrom.text(), "08:00");
    EXPECT_EQ(st.scheduleTo.text(), "18:00");
    EXPECT_EQ(st.scheduleDays.text(), "1,2,3,4,5");
    EXPECT_TRUE(st.scheduleEnabled.value);
    EXPECT_FALSE(st.stitch.value);
    EXPECT_TRUE(st.errMsg.empty());

    save(st);
    c.ChangeThreshold = 2.4;
    c.ScaleFactor = 0.26;
    EXPECT_EQ(*appConfig.get(), c);
}

TEST_F(Settings, EditorsTakeOnlyTheirCharacters) {
    const settingsState st;
    const std::pair<const Editor*, std::string_view> filters[] = {
        {&st.interval, "0123456789"},      {&st.quality, "0123456789"},      {&st.threshold, "0123456789."},
        {&st.scaleFactor, "0123456789."},  {&st.idleTimeout, "0123456789"},  {&st.retentionDays, "0123456789"},
        {&st.scheduleFrom, "0123456789:"}, {&st.scheduleTo, "0123456789:"}, {&st.scheduleDays, "0123456789,"},
    };
    for (auto [ed, allowed] : filters)
        for (char32_t c : {U'0', U'9', U'.', U':', U',', U'-', U'a', U' ', U'\u00e4', U'\u0660'})
            EXPECT_EQ(ed->filter(c), c < 0x80 && allowed.find(char(c)) != std::string_view::npos)
                << allowed << " " << std::uint32_t(c);
    EXPECT_FALSE(st.outputDir.filter) << "any character";
}

TEST_F(Settings, SaveKeepsTheModeOfTheFileAndTheLinkToIt) {
    if (!testutil::hasPermissionBits()) GTEST_SKIP() << "no permission bits on this system";
    fs::create_directory(file("conf"));
    testutil::writeFile(file("conf/real.yaml"), "old\n");
    testutil::setMode(file("conf/real.yaml"), 0640);
    fs::create_symlink("conf/real.yaml", file("config.yaml"));
    settingsState st = newSettingsState();
    save(st);
    EXPECT_TRUE(fs::is_symlink(file("config.yaml")));
    EXPECT_EQ(testutil::readFile(file("conf/real.yaml")), encodeConfig(startConfig()));
    EXPECT_EQ(testutil::fileMode(file("conf/real.yaml")), 0640u);
    EXPECT_EQ(entries("conf"), std::vector<std::string>{"real.yaml"});
}

TEST_F(Settings, FailedSaveKeepsTheOldFileAndTellsNobody) {
    // A folder where the file should be.
    fs::create_directory(file("config.yaml"));
    settingsState st = newSettingsState();
    st.interval.setText("7");
    auto applied = applySettings(st);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().msg, "Konnte nicht speichern: open config.yaml: Is a directory");
    EXPECT_TRUE(fs::is_directory(file("config.yaml")));
    EXPECT_EQ(entries(), std::vector<std::string>{"config.yaml"});
    EXPECT_FALSE(configCh.tryRecv()) << "the capture loop is not told";
    EXPECT_EQ(appConfig.get()->IntervalSeconds, 7) << "the new values stay in memory";
    fs::remove(file("config.yaml"));

    // A read-only file, and a read-only folder, for a user who is not root.
    if (!testutil::hasPermissionBits()) return;
    const std::string old = "interval_seconds: 3\n";
    testutil::writeFile(file("config.yaml"), old);
    for (auto [fileMode, dirMode] : {std::pair{0444, 0777}, std::pair{0666, 0555}}) {
        testutil::setMode(file("config.yaml"), unsigned(fileMode));
        testutil::setMode(work.path(), unsigned(dirMode));
        int status = testutil::runUnprivileged([&] {
            auto r = applySettings(st);
            return !r && r.error().msg.starts_with("Konnte nicht speichern: ") &&
                           r.error().msg.ends_with("config.yaml: Permission denied")
                       ? 0
                       : 1;
        });
        testutil::setMode(work.path(), 0700);
        EXPECT_EQ(status, 0) << std::oct << fileMode << " " << dirMode;
        EXPECT_EQ(testutil::readFile(file("config.yaml")), old);
        EXPECT_EQ(testutil::fileMode(file("config.yaml")), unsigned(fileMode));
        EXPECT_EQ(entries(), std::vector<std::string>{"config.yaml"});
    }
}

TEST_F(Settings, SaveAfterTheCaptureLoopEndedReturnsAtOnce) {
    ASSERT_TRUE(configCh.trySend(Config{}));  // a waiting value nobody will take
    configCh.endReceiver();
    settingsState st = newSettingsState();
    ASSERT_TRUE(applySettings(st));
    ASSERT_TRUE(applySettings(st));
    EXPECT_FALSE(configCh.tryRecv());
}

TEST_F(Settings, PositiveRetentionCleansUpInTheBackground) {
    testutil::TempDir store;
    ASSERT_TRUE(openDB(store.path().string()));
    auto session = dbNewSession("alt");
    ASSERT_TRUE(session);
    ASSERT_TRUE(dbInsert(*session, std::chrono::system_clock::now() - 24h * 40, "t", "p", 1, 1, 1,
                         std::vector<unsigned char>{1}));
    settingsState st = newSettingsState();
    st.retentionDays.setText("30");
    save(st);
    // The clean-up's own log line comes once the rows are gone.
    ASSERT_TRUE(testutil::waitFor(loggedLine("Retention: 1 Screenshots geloescht (aelter als 30 Tage)"), 10s));
    EXPECT_EQ(dbStats()->count, 0);

    closeDB();
    st.retentionDays.setText("5");
    save(st);
    EXPECT_TRUE(testutil::waitFor(loggedLine("Cleanup-Fehler: "), 10s));
}

// The form on the real capture loop: the loop takes the new values and
// starts a new session with them.
TEST_F(Settings, CaptureLoopTakesTheSavedSettings) {
    testutil::TempDir store;
    ASSERT_TRUE(openDB(store.path().string()));
    FakePlatform platform;
    platform.addDisplay(64, 64);
    Chan<Signal> pause, quit;
    std::thread loop([&] {
        Config cfg = startConfig();
        cfg.IntervalSeconds = 1;
        cfg.Monitors.clear();  // every display of the fake platform
        (void)recorder(pause, quit, configCh, [](std::int64_t, bool, Holdback) {}, cfg, platform, systemClock(),
                       platform.diskProbe());
    });
    ASSERT_TRUE(testutil::waitFor(loggedLine("1 Monitor(e) aktiv, Intervall 1s"), 10s));

    UiHarness h({1040, 760});
    const Theme theme;
    settingsState st = newSettingsState();
    st.interval.setText("7");
    st.quality.setText("80");
    st.threshold.setText("2.5");
    bool done = false;
    auto draw = [&](Context& ctx) { drawSettingsForm(theme, st, [&] { done = true; }, ctx); };
    h.frame(draw);
    const Drawn* saveText = h.text("Speichern");
    ASSERT_TRUE(saveText);
    h.click({saveText->rect.x0 + 2, saveText->rect.y0 + 2}, draw);
    EXPECT_TRUE(done);
    EXPECT_TRUE(
        testutil::waitFor(loggedLine("Einstellungen geaendert: Intervall 7s, Qualitaet 80, Schwelle 2.5"), 10s));
    quit.send({});
    loop.join();
    closeDB();
}

namespace {

const char* const fieldLabels[] = {
    "Intervall (Sekunden)",        "JPEG-Qualitaet (1-100)",         "Aenderungsschwelle (0 = aus)",
    "Ausgabe-Verzeichnis",         "Skalierungsfaktor (0.1 - 1.0)",  "Idle-Timeout Minuten (0 = aus)",
    "Bilder aufbewahren Tage (0 = immer)", "Zeitplan von (HH:MM)",   "Zeitplan bis (HH:MM)",
    "Wochentage (0=So..6=Sa, z.B. 1,2,3,4,5)", "Sprachen der Texterkennung (z.B. deu,eng)",
};

// Frames of the form alone, filling the content area of the window.
class SettingsForm : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        appConfig.set(startConfig());
        while (configCh.tryRecv()) {
        }
    }
    void TearDown() override {
        while (configCh.tryRecv()) {
        }
        appConfig.set(Config{});
    }

    void frame() { h.frame(draw); }
    void click(const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 2, d->rect.y0 + 2}, draw);
    }
    void type(std::string text) {
        h.gui->queue({.type = InputEvent::Type::Text, .text = std::move(text)});
        frame();
        frame();
    }
    std::vector<const Drawn*> items(Drawn::Kind kind) const {
        std::vector<const Drawn*> out;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == kind) out.push_back(&d);
        return out;
    }
    float dp(float v) const { return std::round(v * scale); }

    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd{work.path()};
    FakeLanguageData languages;
    float scale = GetParam();
    UiHarness h{{int(1039 * scale), int(760 * scale)}, scale};
    Theme theme;
    settingsState st = newSettingsState();
    int done = 0;
    UiHarness::Draw draw = [this](Context& ctx) { drawSettingsForm(theme, st, [this] { ++done; }, ctx); };
};

}  // namespace

TEST_P(SettingsForm, LabelsOverEditorsThenCheckBoxesAndButtonsAtTheBottomRight) {
    frame();
    const auto editors = items(Drawn::Kind::Editor);
    ASSERT_EQ(editors.size(), 11u);
    float y = dp(20);
    for (std::size_t i = 0; i < 11; ++i) {
        const Drawn* l = h.text(fieldLabels[i]);
        ASSERT_TRUE(l) << fieldLabels[i];
        EXPECT_EQ(l->color, theme.fg);
        EXPECT_EQ(l->px, dp(14));
        EXPECT_EQ(l->rect.x0, dp(20));
        if (i == 7) y += dp(14) + dp(26) + dp(14) + dp(26) + dp(8) - dp(10);  // the check boxes
        if (i == 10) y += dp(14) + dp(26) + dp(8) - dp(10);                   // text recognition
        EXPECT_EQ(l->rect.y0, y) << fieldLabels[i];
        const Drawn* ed = editors[i];
        EXPECT_EQ(ed->rect, (RectF{dp(20), y + dp(14) + dp(4), h.size.x - dp(20), y + dp(14) + dp(4) + dp(16)}));
        EXPECT_EQ(ed->px, dp(16));
        EXPECT_EQ(ed->color, theme.fg);
        EXPECT_EQ(ed->editor->hint, "");
        y += dp(14) + dp(4) + dp(16) + dp(10);
    }

    // "Monitore zusammenfuehren" and "Bildschirmtext erkennen" are ticked (a
    // filled box), "Zeitplan aktiv" is not (an outline): all boxes 26 dp in the contrast colour, labels 14 sp.
    std::vector<const Drawn*> boxes;
    for (const Drawn* f : items(Drawn::Kind::Fill))
        if (f->color == theme.contrastBg && f->rect.width() == dp(26) && f->rect.height() == dp(26)) boxes.push_back(f);
    ASSERT_EQ(boxes.size(), 3u);
    const float firstBoxTop = dp(20) + 7 * (dp(14) + dp(4) + dp(16)) + 6 * dp(10) + dp(14);
    EXPECT_EQ(boxes[0]->rect.y0, firstBoxTop);
    EXPECT_EQ(boxes[1]->rect.y0, firstBoxTop + dp(26) + dp(14));
    EXPECT_EQ(boxes[2]->rect.y0, h.text(fieldLabels[9])->rect.y0 + dp(14) + dp(4) + dp(16) + dp(14));
    for (const char* text : {"Monitore zusammenfuehren", "Zeitplan aktiv", "Bildschirmtext erkennen"}) {
        const Drawn* l = h.text(text);
        ASSERT_TRUE(l) << text;
        EXPECT_EQ(l->px, dp(14));
        EXPECT_EQ(l->color, theme.fg);
    }
    EXPECT_TRUE(h.text("\xE2\x9C\x93")) << "the tick of the checked box";
    EXPECT_EQ(std::ranges::count_if(items(Drawn::Kind::Fill),
                                    [&](const Drawn* f) { return f->color == theme.bg && f->rect.width() == dp(22); }),
              1) << "the empty box's inside";

    const Drawn* save = h.text("Speichern");
    const Drawn* cancel = h.text("Abbrechen");
    ASSERT_TRUE(save && cancel);
    EXPECT_GT(save->rect.x0, cancel->rect.x0);
    EXPECT_EQ(save->rect.y0, h.size.y - dp(20) - dp(10) - dp(14));
    EXPECT_EQ(cancel->rect.y0, save->rect.y0);
    EXPECT_FALSE(h.text(intervalMsg)) << "no error line yet";
}

TEST_P(SettingsForm, FailedSaveShowsItsMessageAndStaysThenCancelLeaves) {
    st.interval.setText("");
    st.quality.setText("0");
    frame();
    click("Speichern");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(st.errMsg, intervalMsg);
    const Drawn* err = h.text(intervalMsg);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, rgba(0xc80000ff));
    EXPECT_EQ(err->px, dp(14));
    EXPECT_EQ(err->rect.y0, h.text(fieldLabels[10])->rect.y0 + dp(14) + dp(4) + dp(16) + dp(8));
    EXPECT_FALSE(fs::exists(work.path() / "config.yaml"));

    click("Abbrechen");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(st.interval.text(), "") << "cancelling restores nothing";
    EXPECT_EQ(st.errMsg, intervalMsg);
    EXPECT_FALSE(configCh.tryRecv());

    st.interval.setText("3");
    st.quality.setText("60");
    click("Speichern");
    EXPECT_EQ(done, 2);
    EXPECT_EQ(appConfig.get()->IntervalSeconds, 3);
    EXPECT_TRUE(configCh.tryRecv());
    EXPECT_TRUE(fs::exists(work.path() / "config.yaml"));
}

TEST_P(SettingsForm, TypedAndPastedTextPassTheEditorsFilter) {
    st.interval.setText("");
    st.outputDir.setText("");
    frame();
    // Each frame rebuilds the drawn items: keep the rectangles, not pointers.
    std::vector<RectF> editors;
    for (const Drawn* d : items(Drawn::Kind::Editor)) editors.push_back(d->rect);
    h.click({editors[0].x0 + 4, editors[0].y0 + 4}, draw);
    type("1a,2.-3 ");
    EXPECT_EQ(st.interval.text(), "123");
    h.gui->setClipboard({.get = [] { return std::string("4 Sekunden, 5x"); }, .set = {}});
    h.gui->queue({.type = InputEvent::Type::KeyDown, .key = Key::V, .mods = modCtrl});
    h.gui->queue({.type = InputEvent::Type::KeyUp, .key = Key::V, .mods = modCtrl});
    h.gui->queue({.type = InputEvent::Type::KeyUp, .key = Key::Other, .mods = 0});  // Ctrl let go
    while (h.gui->inputPending()) frame();
    frame();
    EXPECT_EQ(st.interval.text(), "12345");
    h.click({editors[3].x0 + 4, editors[3].y0 + 4}, draw);
    type("Bilder \xC3\xA4 2");
    EXPECT_EQ(st.outputDir.text(), "Bilder \xC3\xA4 2");
}

INSTANTIATE_TEST_SUITE_P(Scales, SettingsForm, ::testing::Values(1.f, 2.f));

// The form inside the window: rebuilt by its sidebar entry, kept when the
// view is switched to it otherwise, and leaving for the gallery when done.
TEST(SettingsInShell, SidebarRebuildsTheFormOtherSwitchesKeepIt) {
    appConfig.set(startConfig());
    while (configCh.tryRecv()) {
    }
    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd(work.path());
    FakeLanguageData languages;
    UiHarness h({1200, 760});
    Theme theme;
    mainWindowState st;
    st.settings = newSettingsState();
    auto draw = [&](Context& ctx) { drawMainWindow(theme, st, ctx); };
    auto click = [&](const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 2, d->rect.y0 + 2}, draw);
    };
    st.activeView = viewSettings;
    h.frame(draw);
    EXPECT_TRUE(h.text("Intervall (Sekunden)"));

    st.settings.interval.setText("99");
    click("Galerie");
    st.activeView = viewSettings;  // as a request from the tray does
    h.frame(draw);
    EXPECT_EQ(st.settings.interval.text(), "99");
    click("Statistiken");
    EXPECT_TRUE(h.text("Keine Daten im gewaehlten Zeitraum"));
    click("Einstellungen");
    EXPECT_EQ(st.settings.interval.text(), "2");

    click("Abbrechen");
    EXPECT_EQ(st.activeView, viewGallery);
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_EQ(*h.gui->redrawAt(), h.now) << "the gallery shows at once";
    h.frame(draw);
    EXPECT_FALSE(h.text("Intervall (Sekunden)"));
    click("Einstellungen");
    click("Speichern");
    EXPECT_EQ(st.activeView, viewGallery);
    EXPECT_TRUE(configCh.tryRecv());
    appConfig.set(Config{});
}
