#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/capture.h"
#include "app/tray.h"
#include "core/logview.h"
#include "support/fake_platform.h"
#include "support/settingsconfig.h"
#include "support/languagedata.h"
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
const std::string storageMsg = "Speicherlimit muss eine ganze Zahl >= 0 sein";
constexpr const char* beyond64Bits = "18446744073709551617";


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
    std::vector<std::string> entries(const char* dir = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(work.path() / dir)) out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }

    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd{work.path()};
    FakeLanguageData languages;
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
        {&settingsState::maxStorage, "", storageMsg},
        {&settingsState::maxStorage, beyond64Bits, storageMsg},
        {&settingsState::maxStorage, "0", ""},
        {&settingsState::maxStorage, " 4096 ", ""},
        {&settingsState::excludePrograms, " , ,", ""},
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

// The exclusions and the storage budget: shown from the configuration,
// saved to the file, and read back from it as they were entered.
TEST_F(Settings, PrivacyAndStorageFieldsRoundTripThroughTheFile) {
    Config c = startConfig();
    c.ExcludePrograms = {"keepassxc", "1password.exe"};
    c.ExcludeTitles = {"Kontoauszug"};
    c.MaxStorageMB = 100;
    appConfig.set(c);
    settingsState shown = newSettingsState();
    EXPECT_EQ(shown.excludePrograms.text(), "keepassxc, 1password.exe");
    EXPECT_EQ(shown.excludeTitles.text(), "Kontoauszug");
    EXPECT_TRUE(shown.excludePrivate.value);
    EXPECT_EQ(shown.maxStorage.text(), "100");

    settingsState st = newSettingsState();
    st.excludePrograms.setText(" keepassxc ,, Signal ,");
    st.excludeTitles.setText("Online-Banking, Privat & Geheim");
    st.excludePrivate.value = false;
    st.maxStorage.setText("4096");
    auto sent = save(st);
    Config want = startConfig();
    want.ExcludePrograms = {"keepassxc", "Signal"};
    want.ExcludeTitles = {"Online-Banking", "Privat & Geheim"};
    want.ExcludePrivateWindows = false;
    want.MaxStorageMB = 4096;
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, want);
    auto loaded = LoadConfig(file("config.yaml").string());
    ASSERT_TRUE(loaded) << loaded.error().msg;
    EXPECT_EQ(*loaded, want);
    EXPECT_EQ(newSettingsState().excludePrograms.text(), "keepassxc, Signal");

    // Emptied fields give empty lists and no budget.
    st.excludePrograms.setText("");
    st.excludeTitles.setText(" ");
    st.maxStorage.setText("0");
    sent = save(st);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->ExcludePrograms.empty());
    EXPECT_TRUE(sent->ExcludeTitles.empty());
    EXPECT_EQ(sent->MaxStorageMB, 0);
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

// A save while an earlier save's clean-up still runs returns at once; the
// clean-up that follows is the newest save's.
TEST_F(Settings, SecondSaveNeverWaitsForARunningCleanup) {
    testutil::TempDir store;
    ASSERT_TRUE(openDB(store.path().string()));
    auto session = dbNewSession("alt");
    ASSERT_TRUE(session);
    for (auto age : {24h * 40, 24h * 20})
        ASSERT_TRUE(dbInsert(*session, std::chrono::system_clock::now() - age, "t", "p", 1, 1, 1,
                             std::vector<unsigned char>{1}));
    // Another writer holds the store, so the first clean-up cannot end
    // (before, the second save waited for it until the store gave up).
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((store.path() / "recorder.db").string().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    settingsState st = newSettingsState();
    for (const char* days : {"30", "25", "10"}) {
        st.retentionDays.setText(days);
        save(st);
    }
    EXPECT_FALSE(loggedLine("Cleanup-Fehler: ")()) << "a save waited for the clean-up before it";
    EXPECT_FALSE(loggedLine("Retention: ")());

    ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    // The first clean-up may or may not have begun before the later saves.
    auto cleanedFor = [](std::string_view days) {
        return std::ranges::any_of(logEntriesSnapshot(), [&](const logEntry& e) {
            return e.msg.starts_with("Retention: ") && e.msg.ends_with(fmt::format("(aelter als {} Tage)", days));
        });
    };
    ASSERT_TRUE(testutil::waitFor([&] { return cleanedFor("10"); }, 10s));
    EXPECT_FALSE(cleanedFor("25")) << "a superseded save ran";
    EXPECT_FALSE(loggedLine("Cleanup-Fehler: ")());
    EXPECT_EQ(dbStats()->count, 0);
    closeDB();
}

// A new output folder applies to the exports at once, to the store and the
// log only at the next start: the save says so, however the store's own
// folder is written.
TEST_F(Settings, SavingAnotherOutputFolderSaysWhatChangesWhen) {
    testutil::TempDir store;
    ASSERT_TRUE(openDB(store.path().string()));
    const std::string own = store.path().string();
    std::vector<std::pair<std::string, bool>> cases{{own, false}, {own + "/", false}, {own + "/.", false}};
    std::error_code linkFailed;
    fs::create_directory_symlink(store.path(), file("verweis"), linkFailed);
    if (!linkFailed) cases.emplace_back("verweis", false);  // where the system makes links
    cases.insert(cases.end(), {{"neu", true}, {own + "/neu", true}});
    settingsState st = newSettingsState();
    for (const auto& [dir, noted] : cases) {
        st.outputDir.setText(dir);
        save(st);
        EXPECT_EQ(!st.savedNote.empty(), noted) << dir << ": " << st.savedNote;
    }
    EXPECT_EQ(st.savedNote, "ZIP-Exporte gehen ab sofort nach \"" + own +
                                "/neu\". Datenbank und Log wechseln erst beim naechsten Start dorthin; die "
                                "bisherigen Screenshots bleiben in \"" + own + "\".");
    st.interval.setText("");
    EXPECT_FALSE(applySettings(st));
    EXPECT_EQ(st.savedNote, "") << "a failed save changes nothing";
    closeDB();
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
    EXPECT_FALSE(done) << "the form stays after a save";
    EXPECT_TRUE(h.text("Gespeichert"));
    EXPECT_TRUE(
        testutil::waitFor(loggedLine("Einstellungen geaendert: Intervall 7s, Qualitaet 80, Schwelle 2.5"), 10s));
    quit.send({});
    loop.join();
    closeDB();
}
