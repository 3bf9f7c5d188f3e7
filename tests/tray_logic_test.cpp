// The tray's menu logic against a recording stand-in for the platform tray
// and a stand-in capture loop that follows the loop's queue contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/tray.h"
#include "core/icon.h"
#include "core/logview.h"
#include "support/fakerecorder.h"
#include "support/testutil.h"

using namespace std::chrono_literals;

namespace {

class FakeTray final : public TrayPlatform {
public:
    struct Entry {
        std::vector<std::string> titles;  // every title it had, oldest first
        bool separator = false;
        bool enabled = true;
    };

    void run(TrayCallbacks) override {}
    void quit() override {
        {
            std::lock_guard lock(mu_);
            ++quits_;
        }
        onExit();
    }
    void setIcon(std::span<const unsigned char> ico) override {
        std::lock_guard lock(mu_);
        icon_.assign(ico.begin(), ico.end());
    }
    void setTooltip(std::string_view text) override {
        std::lock_guard lock(mu_);
        tooltips_.emplace_back(text);
    }
    TrayItem addItem(std::string_view title) override {
        std::lock_guard lock(mu_);
        entries_.push_back({{std::string(title)}});
        return TrayItem(entries_.size());
    }
    void addSeparator() override {
        std::lock_guard lock(mu_);
        entries_.push_back({{}, true});
    }
    void disable(TrayItem item) override {
        std::lock_guard lock(mu_);
        entries_.at(item - 1).enabled = false;
    }
    void setTitle(TrayItem item, std::string_view title) override {
        std::lock_guard lock(mu_);
        entries_.at(item - 1).titles.emplace_back(title);
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mu_);
        return entries_;
    }
    std::string title(TrayItem item) const {
        std::lock_guard lock(mu_);
        return entries_.at(item - 1).titles.back();
    }
    std::vector<unsigned char> icon() const {
        std::lock_guard lock(mu_);
        return icon_;
    }
    std::vector<std::string> tooltips() const {
        std::lock_guard lock(mu_);
        return tooltips_;
    }
    std::string tooltip() const { return tooltips().back(); }
    int quits() const {
        std::lock_guard lock(mu_);
        return quits_;
    }

    std::function<void()> onExit;

private:
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
    std::vector<unsigned char> icon_;
    std::vector<std::string> tooltips_;
    int quits_ = 0;
};

// Menu places (item handles) as the fake hands them out.
constexpr TrayItem statusItem = 1, settingsItem = 3, logsItem = 4, galleryItem = 5, statsItem = 6, pauseItem = 8,
                   exportItem = 10, quitItem = 12;

// Fails at start and leaves the queues as they are.
Status failingRecorder(Chan<Signal>&, Chan<Signal>&, Chan<Config>&, StatusFn, Config) {
    return fail("monitor 3 nicht verfuegbar (verfuegbar: 0-0)");
}

bool eventually(const std::function<bool()>& cond) { return testutil::waitFor(cond, 10s); }

// Collapses repeats: clickUntil may land the same click twice.
std::vector<viewID> distinct(std::vector<viewID> views) {
    views.erase(std::unique(views.begin(), views.end()), views.end());
    return views;
}

// One tray controller with its queues, stand-in services and fake tray.
class Harness {
public:
    explicit Harness(RecorderFn recorder) {
        TrayServices services{
            .recorder = std::move(recorder),
            .startHotkey = [this](Chan<Signal>& ch) { record(hotkeyStarted, &ch == &hotkey); },
            .openWindow = [this](viewID view) { openWindow(view); },
            .exportAll =
                [this](const std::string& dir, ExportObserver observer) {
                    record(exportDirs, dir);
                    record(exportObservers, std::move(observer));
                },
            .redrawWindow = [this] { record(redraws, 1); },
            .stats = [] { return Result<DBTotals>(DBTotals{7, 3 << 19}); },
            .closeStore = [this] { record(storeClosed, 1); },
            .showWindow = [this] { record(shown, 1); },
            .startTextRecognizer =
                [this](std::function<void(std::int64_t)> report) {
                    textBacklog = std::move(report);
                    return std::unique_ptr<TextRecognizer>();
                },
        };
        controller = std::make_unique<TrayController>(TrayQueues{pause, quit, config, hotkey}, std::move(services));
        callbacks = controller->callbacks();
        tray->onExit = callbacks.onExit;
        controller->onReady(tray);
    }
    ~Harness() {
        quit.trySend(Signal{});
        controller.reset();
    }

    // Clicks until `done` holds: a click that comes while the dispatcher is
    // still busy with the previous event is lost, as on a real tray.
    bool clickUntil(TrayItem item, const std::function<bool()>& done) {
        return eventually([&] {
            if (done()) return true;
            callbacks.onClick(item);
            return false;
        });
    }

    template <class T>
    void record(std::vector<T>& list, T value) {
        std::lock_guard lock(mu);
        list.push_back(std::move(value));
    }
    template <class T>
    std::vector<T> read(const std::vector<T>& list) {
        std::lock_guard lock(mu);
        return list;
    }
    void openWindow(viewID view) {
        std::unique_lock lock(mu);
        views.push_back(view);
        released.wait(lock, [&] { return !holdWindow; });
    }
    void releaseWindow() {
        {
            std::lock_guard lock(mu);
            holdWindow = false;
        }
        released.notify_all();
    }

    Chan<Signal> pause, quit, hotkey;
    Chan<Config> config;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::unique_ptr<TrayController> controller;
    // What the controller handed the text recognizer for its backlog count.
    std::function<void(std::int64_t)> textBacklog;
    TrayCallbacks callbacks;

    std::mutex mu;
    std::condition_variable released;
    bool holdWindow = false;
    std::vector<bool> hotkeyStarted;
    std::vector<viewID> views;
    std::vector<std::string> exportDirs;
    std::vector<ExportObserver> exportObservers;
    std::vector<int> redraws, storeClosed, shown;
};

}  // namespace

TEST(TrayLogic, ReadyShowsIconTooltipMenuAndStartsHotkeyAndCapture) {
    Harness h(loopLikeRecorder);
    const std::vector<std::pair<std::string, bool>> rows{
        {"Startet...", false}, {"", true},  {"Einstellungen...", false}, {"Logs...", false},
        {"Galerie...", false}, {"Statistiken...", false}, {"", true}, {"Pausieren", false},
        {"", true},            {"ZIP exportieren", false}, {"", true}, {"Beenden", false},
    };
    const auto entries = h.tray->entries();
    ASSERT_EQ(entries.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(entries[i].separator, rows[i].second) << i;
        if (!rows[i].second) {
            EXPECT_EQ(entries[i].titles.front(), rows[i].first) << i;
        }
        EXPECT_EQ(entries[i].enabled, i != 0) << i;
    }
    EXPECT_EQ(h.tray->icon(), iconActive);
    EXPECT_EQ(h.tray->tooltips().front(), "Mervane");
    EXPECT_EQ(h.read(h.hotkeyStarted), std::vector<bool>{true});

    // The loop's first status call: count 0 and the store's totals.
    EXPECT_TRUE(eventually([&] { return h.tray->title(statusItem) == "0 Screenshots aufgenommen"; }));
    // The tooltip follows the title on the capture thread.
    EXPECT_TRUE(eventually([&] { return h.tray->tooltip() == "Mervane - 7 Screenshots | DB: 1.5 MB"; }))
        << h.tray->tooltip();
}

TEST(TrayLogic, StatusTextsFollowCountPauseAndStoreTotals) {
    Harness h(failingRecorder);
    // The failing loop writes its error from the capture thread: let that
    // happen first, so it cannot overwrite the status texts checked below.
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem).starts_with("Fehler: "); }));
    h.controller->onStatus(12, false);
    EXPECT_EQ(h.tray->title(statusItem), "12 Screenshots aufgenommen");
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB");

    h.tray->setTooltip("vorher");
    h.controller->onStatus(13, true);
    EXPECT_EQ(h.tray->title(statusItem), "Pausiert");
    EXPECT_EQ(h.tray->tooltip(), "vorher");

    // Storing held back: the status entry and the tooltip say why; pausing
    // still shows first.
    const std::pair<Holdback, std::string> reasons[] = {
        {Holdback::DiskLow, "Speicherplatz knapp"},
        {Holdback::WindowsUnknown, "Ausschluesse nicht pruefbar"},
        {Holdback::Idle, "Leerlauf"},
        {Holdback::OutsideSchedule, "Ausserhalb des Zeitplans"},
        {Holdback::CaptureFailing, "Aufnahme gestoert"},
        {Holdback::NoMonitor, "Kein Monitor erreichbar"},
    };
    for (const auto& [holdback, text] : reasons) {
        h.controller->onStatus(13, false, holdback);
        EXPECT_EQ(h.tray->title(statusItem), text);
        EXPECT_EQ(h.tray->tooltip(), "Mervane - " + text + " | 7 Screenshots | DB: 1.5 MB");
    }
    h.controller->onStatus(13, true, Holdback::DiskLow);
    EXPECT_EQ(h.tray->title(statusItem), "Pausiert");
}

TEST(TrayLogic, StandingProblemsStayInFrontOfEveryStatus) {
    Harness h(failingRecorder);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem).starts_with("Fehler: "); }));
    const std::string failure = h.tray->title(statusItem);
    h.controller->addNotice("Datenbank beschaedigt");
    EXPECT_EQ(h.tray->title(statusItem), "Datenbank beschaedigt | " + failure);
    h.controller->addNotice("Log-Datei nicht nutzbar");
    h.controller->onStatus(3, false);
    EXPECT_EQ(h.tray->title(statusItem), "Datenbank beschaedigt | Log-Datei nicht nutzbar | 3 Screenshots aufgenommen");
    h.controller->onStatus(3, true);
    EXPECT_EQ(h.tray->title(statusItem), "Datenbank beschaedigt | Log-Datei nicht nutzbar | Pausiert");
}

TEST(TrayLogic, StoreFailureShowsZeroTotals) {
    Chan<Signal> pause, quit, hotkey;
    Chan<Config> config;
    auto tray = std::make_shared<FakeTray>();
    TrayController controller(TrayQueues{pause, quit, config, hotkey},
                              TrayServices{.recorder = failingRecorder,
                                           .startHotkey = [](Chan<Signal>&) {},
                                           .openWindow = [](viewID) {},
                                           .exportAll = [](const std::string&, ExportObserver) {},
                                           .redrawWindow = [] {},
                                           .stats = [] { return Result<DBTotals>(fail("datenbank geschlossen")); },
                                           .closeStore = [] {},
                                           .showWindow = [] {},
                                           .startTextRecognizer = {}});
    controller.onReady(tray);
    // The stand-in loop's failure first, so that it does not come between.
    ASSERT_TRUE(eventually([&] { return tray->title(statusItem).starts_with("Fehler: "); }));
    controller.onStatus(4, false);
    EXPECT_EQ(tray->tooltip(), "Mervane - 0 Screenshots | DB: 0 B");
}

TEST(TrayLogic, TooltipShowsTheTextRecognizersBacklogWhileThereIsOne) {
    Harness h(failingRecorder);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem).starts_with("Fehler: "); }));
    ASSERT_TRUE(h.textBacklog);
    h.textBacklog(1234);
    EXPECT_EQ(h.tray->tooltip(),
              "Mervane - Aufnahme nicht gestartet | 7 Screenshots | DB: 1.5 MB | Texterkennung: 1234 offen");
    h.controller->onStatus(13, false);
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB | Texterkennung: 1234 offen");
    h.textBacklog(0);
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB");
}

TEST(TrayLogic, PauseByMenuResumeByHotkeySwitchesTitlesIconAndTooltip) {
    Harness h(loopLikeRecorder);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem) == "0 Screenshots aufgenommen"; }));

    h.callbacks.onClick(pauseItem);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem) == "Pausiert"; }));
    EXPECT_TRUE(h.controller->isPaused());
    EXPECT_EQ(h.tray->title(pauseItem), "Fortsetzen");
    EXPECT_EQ(h.tray->icon(), iconPaused);
    EXPECT_EQ(h.tray->tooltip(), "Mervane - Pausiert");

    h.hotkey.trySend(Signal{});
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem) == "3 Screenshots aufgenommen"; }));
    EXPECT_FALSE(h.controller->isPaused());
    EXPECT_EQ(h.tray->title(pauseItem), "Pausieren");
    EXPECT_EQ(h.tray->icon(), iconActive);
    // Rewritten by the loop's status call for the resume.
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB");
    EXPECT_EQ(h.read(h.redraws).size(), 2u);
}

// Without a panel the window opens once by itself and offers "Beenden"
// while no panel is there; a click on the icon shows the window too.
TEST(TrayLogic, AMissingHostOpensTheWindowOnceAndActivateShowsIt) {
    Harness h(loopLikeRecorder);
    const std::string said = "Kein Infobereich gefunden \u2013 Hauptfenster geoeffnet";
    auto timesSaid = [&] {
        return std::ranges::count_if(logEntriesSnapshot(), [&](const logEntry& e) { return e.msg == said; });
    };
    const auto before = timesSaid();
    EXPECT_FALSE(h.controller->hostMissing());
    h.callbacks.onHostChanged(false);
    EXPECT_TRUE(h.controller->hostMissing());
    EXPECT_EQ(h.read(h.shown).size(), 1u);
    EXPECT_EQ(timesSaid(), before + 1);

    h.callbacks.onHostChanged(true);
    EXPECT_FALSE(h.controller->hostMissing());
    h.callbacks.onHostChanged(false);  // the panel goes again: no second window, no second line
    EXPECT_TRUE(h.controller->hostMissing());
    EXPECT_EQ(h.read(h.shown).size(), 1u);
    EXPECT_EQ(timesSaid(), before + 1);
    EXPECT_EQ(h.read(h.redraws).size(), 3u);

    h.callbacks.onActivate();
    EXPECT_EQ(h.read(h.shown).size(), 2u);
}

// Exclusions that cannot be checked store nothing until the user acts: the
// window, which says what to do, opens once per run, tray or not.
TEST(TrayLogic, ExclusionsThatCannotBeCheckedOpenTheWindowOncePerRun) {
    Harness h(failingRecorder);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem).starts_with("Fehler: "); }));
    const std::string said = "Ausschluesse nicht pruefbar \u2013 Hauptfenster geoeffnet";
    auto timesSaid = [&] {
        return std::ranges::count_if(logEntriesSnapshot(), [&](const logEntry& e) { return e.msg == said; });
    };
    const auto before = timesSaid();
    h.controller->onStatus(0, false, Holdback::WindowsUnknown);
    EXPECT_EQ(h.read(h.shown).size(), 1u);
    EXPECT_EQ(h.tray->title(statusItem), "Ausschluesse nicht pruefbar");
    h.controller->onStatus(1, false, Holdback::None);
    h.controller->onStatus(1, false, Holdback::WindowsUnknown);
    EXPECT_EQ(h.read(h.shown).size(), 1u);
    EXPECT_EQ(timesSaid(), before + 1);
    // Other reasons pass by themselves or have a tray status of their own.
    h.controller->onStatus(1, false, Holdback::ShareRefused);
    EXPECT_EQ(h.tray->title(statusItem), "Bildschirmfreigabe abgelehnt");
    EXPECT_EQ(h.read(h.shown).size(), 1u);
}

TEST(TrayLogic, EntriesOpenTheirViewsAndExportIntoTheCurrentOutputDir) {
    Harness h(loopLikeRecorder);
    const std::pair<TrayItem, viewID> views[] = {
        {settingsItem, viewSettings}, {logsItem, viewLogs}, {galleryItem, viewGallery}, {statsItem, viewStats}};
    std::vector<viewID> want;
    for (const auto& [item, view] : views) {
        want.push_back(view);
        EXPECT_TRUE(h.clickUntil(item, [&] { return distinct(h.read(h.views)) == want; })) << item;
    }

    Config cfg = *appConfig.get();
    cfg.OutputDir = "anderswo";
    appConfig.set(cfg);
    EXPECT_TRUE(h.clickUntil(exportItem, [&] { return !h.read(h.exportDirs).empty(); }));
    EXPECT_EQ(h.read(h.exportDirs).front(), "anderswo");
    EXPECT_EQ(h.tray->quits(), 0);
}

// An export's progress stands behind the loop's status in the entry and the
// tooltip, a few times a second at most; its outcome stays until the loop
// reports another state, and only the newest export shows.
TEST(TrayLogic, ExportProgressAndOutcomeShowBehindTheStatus) {
    Harness h(failingRecorder);
    ASSERT_TRUE(eventually([&] { return h.tray->title(statusItem).starts_with("Fehler: "); }));
    h.controller->onStatus(12, false);
    h.controller->startExport("ausgabe");
    ASSERT_EQ(h.read(h.exportObservers).size(), 1u);
    const ExportObserver first = h.read(h.exportObservers).back();

    first.progress(0, 50000);
    EXPECT_EQ(h.tray->title(statusItem), "12 Screenshots aufgenommen | ZIP-Export: 0 von 50000");
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB | ZIP-Export: 0 von 50000");

    // Every row reports; the tray is not flooded.
    const std::size_t titlesBefore = h.tray->entries()[statusItem - 1].titles.size();
    const auto burstStart = std::chrono::steady_clock::now();
    for (std::int64_t row = 1; row <= 20000; ++row) first.progress(row, 50000);
    const auto burst = std::chrono::steady_clock::now() - burstStart;
    const std::size_t shown = h.tray->entries()[statusItem - 1].titles.size() - titlesBefore;
    EXPECT_LE(shown, std::size_t(1 + burst / 250ms)) << "title updates during the burst";

    // Counting on and pausing keep a running export in view.
    h.controller->onStatus(13, false);
    EXPECT_TRUE(h.tray->title(statusItem).starts_with("13 Screenshots aufgenommen | ZIP-Export: "))
        << h.tray->title(statusItem);
    h.controller->onStatus(13, true);
    EXPECT_TRUE(h.tray->title(statusItem).starts_with("Pausiert | ZIP-Export: ")) << h.tray->title(statusItem);

    const std::string full = (std::filesystem::current_path() / "ausgabe" / "export_1.zip").string();
    first.finished(std::string("ausgabe/export_1.zip"));
    EXPECT_EQ(h.tray->title(statusItem), "Pausiert | ZIP-Export fertig: " + full);
    h.controller->onStatus(13, true);
    h.controller->onStatus(13, false);
    EXPECT_EQ(h.tray->title(statusItem), "13 Screenshots aufgenommen");
    EXPECT_EQ(h.tray->tooltip(), "Mervane - 7 Screenshots | DB: 1.5 MB");

    // A finished export stays while only the count changes; a failure says so.
    h.controller->startExport("ausgabe");
    h.read(h.exportObservers).back().finished(fail("ZIP-Export fehlgeschlagen: eintrag schreiben: Datei zu gross"));
    h.controller->onStatus(14, false);
    EXPECT_EQ(h.tray->title(statusItem),
              "14 Screenshots aufgenommen | ZIP-Export fehlgeschlagen: eintrag schreiben: Datei zu gross");
    h.controller->onStatus(14, false, Holdback::Idle);
    EXPECT_EQ(h.tray->title(statusItem), "Leerlauf");

    // Two exports at once: the older one no longer writes the status.
    h.controller->startExport("ausgabe");
    h.controller->startExport("ausgabe");
    const auto observers = h.read(h.exportObservers);
    observers.rbegin()[0].progress(0, 10);
    observers.rbegin()[1].progress(0, 99);
    observers.rbegin()[1].finished(std::string("alt.zip"));
    EXPECT_EQ(h.tray->title(statusItem), "Leerlauf | ZIP-Export: 0 von 10");
}

TEST(TrayLogic, QuitStopsCaptureEndsTrayAndClosesStoreOnce) {
    for (bool bySignal : {false, true}) {
        Harness h(loopLikeRecorder);
        if (bySignal) {
            h.callbacks.onQuitRequest();
        } else {
            h.callbacks.onClick(quitItem);
        }
        ASSERT_TRUE(eventually([&] { return h.read(h.storeClosed).size() == 1; })) << bySignal;
        EXPECT_EQ(h.tray->quits(), 1);
        // The capture loop takes the stop signal and ends: from then on a
        // send returns at once, dropped.
        EXPECT_TRUE(eventually([&] { return !h.pause.send(Signal{}); }));

        h.callbacks.onClick(quitItem);
        h.callbacks.onQuitRequest();
        // The dispatcher goes on serving (clicks while it is busy are lost,
        // so keep clicking).
        ASSERT_TRUE(h.clickUntil(galleryItem, [&] { return !h.read(h.views).empty(); }));
        EXPECT_EQ(h.tray->quits(), 1);
        EXPECT_EQ(h.read(h.storeClosed).size(), 1u);
    }
}

TEST(TrayLogic, FailedCaptureShowsErrorAndPauseRequestsNeverBlock) {
    Harness h(failingRecorder);
    ASSERT_TRUE(eventually(
        [&] { return h.tray->title(statusItem) == "Fehler: monitor 3 nicht verfuegbar (verfuegbar: 0-0)"; }));
    // The record control learns it too: the reason, the error and a redraw.
    EXPECT_EQ(h.controller->holdback(), Holdback::NotStarted);
    EXPECT_EQ(h.controller->captureFailure(), "monitor 3 nicht verfuegbar (verfuegbar: 0-0)");
    EXPECT_TRUE(eventually([&] { return !h.read(h.redraws).empty(); }));
    EXPECT_TRUE(h.tray->tooltip().starts_with("Mervane - Aufnahme nicht gestartet | ")) << h.tray->tooltip();
    for (int i = 0; i < 3; ++i) h.controller->togglePause();
    EXPECT_TRUE(h.controller->isPaused());
    EXPECT_EQ(h.tray->title(pauseItem), "Fortsetzen");
    // The dispatcher is just as free: hotkey and menu toggles, then quit.
    h.hotkey.trySend(Signal{});
    ASSERT_TRUE(eventually([&] { return !h.controller->isPaused(); }));
    ASSERT_TRUE(h.clickUntil(pauseItem, [&] { return h.controller->isPaused(); }));
    EXPECT_TRUE(h.clickUntil(quitItem, [&] { return h.tray->quits() == 1; }));
    EXPECT_EQ(h.tray->title(statusItem), "Fehler: monitor 3 nicht verfuegbar (verfuegbar: 0-0)");
}

TEST(TrayLogic, QuitNeverWaitsForABusyDispatcher) {
    for (bool bySignal : {false, true}) {
        Harness h(loopLikeRecorder);
        {
            std::lock_guard lock(h.mu);
            h.holdWindow = true;
        }
        h.callbacks.onClick(galleryItem);
        ASSERT_TRUE(eventually([&] { return h.read(h.views).size() == 1; }));
        // The dispatcher is stuck in the window; "Beenden", a termination
        // signal and the program's own requestQuit still end the tray.
        if (bySignal) {
            h.controller->requestQuit();
        } else {
            h.callbacks.onClick(quitItem);
        }
        EXPECT_TRUE(h.controller->waitForExit(10s)) << bySignal;
        EXPECT_EQ(h.tray->quits(), 1);
        h.releaseWindow();
    }
}

TEST(TrayLogic, ClickWhileBusyIsLostButHotkeyPressWaits) {
    Harness h(loopLikeRecorder);
    {
        std::lock_guard lock(h.mu);
        h.holdWindow = true;
    }
    h.callbacks.onClick(galleryItem);
    ASSERT_TRUE(eventually([&] { return h.read(h.views).size() == 1; }));
    h.callbacks.onClick(logsItem);
    h.hotkey.trySend(Signal{});
    EXPECT_FALSE(h.hotkey.trySend(Signal{}));  // a second press while one waits is dropped
    h.releaseWindow();

    ASSERT_TRUE(eventually([&] { return h.controller->isPaused(); }));
    ASSERT_TRUE(h.clickUntil(statsItem, [&] { return h.read(h.views).size() >= 2; }));
    EXPECT_EQ(distinct(h.read(h.views)), (std::vector<viewID>{viewGallery, viewStats}));
}
