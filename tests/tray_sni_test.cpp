// The Linux tray over a private session bus, seen from a test-side watcher
// and menu client as a panel would see it.
#include <gtest/gtest.h>

#include <future>

#include "app/tray.h"
#include "core/icon.h"
#include "core/logview.h"
#include "os/trayplatform.h"
#include "support/fakerecorder.h"
#include "support/sessionbus_linux.h"
#include "support/snipeer_linux.h"
#include "support/testutil.h"

using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& cond) { return testutil::waitFor(cond, 10s); }

const std::array<unsigned char, 4> red{0xff, 0xdc, 0x32, 0x32}, amber{0xff, 0xe6, 0xb4, 0x00},
    dark{0xff, 0x28, 0x28, 0x28};

// The platform tray running on a thread of its own, as on the main thread of
// the program, with what its callbacks saw.
class RunningTray {
    template <class F>
    auto locked(F f) const {
        std::lock_guard lock(mu_);
        return f();
    }

public:
    explicit RunningTray(std::function<void(TrayPlatform&)> fill, TrayCallbacks extra = {}) {
        TrayCallbacks callbacks{
            .onReady =
                [this, fill = std::move(fill), onReady = extra.onReady](std::shared_ptr<TrayPlatform> tray) {
                    fill(*tray);
                    if (onReady) onReady(tray);
                    ready_.set_value();
                },
            .onExit = extra.onExit ? extra.onExit : [this] { count(exits_); },
            .onClick = extra.onClick ? extra.onClick : [this](TrayItem item) { record(item); },
            .onQuitRequest = extra.onQuitRequest ? extra.onQuitRequest : [this] { count(quitRequests_); },
            .onActivate = extra.onActivate,
            .onHostChanged = extra.onHostChanged,
        };
        runner_ = std::thread([this, callbacks = std::move(callbacks)] {
            tray_->run(callbacks);
            std::lock_guard lock(mu_);
            returned_ = true;
        });
        EXPECT_EQ(ready_.get_future().wait_for(10s), std::future_status::ready);
    }
    ~RunningTray() {
        tray_->quit();
        runner_.join();
    }

    TrayPlatform& tray() { return *tray_; }
    std::vector<TrayItem> clicks() const { return locked([&] { return clicks_; }); }
    int exits() const { return locked([&] { return exits_; }); }
    int quitRequests() const { return locked([&] { return quitRequests_; }); }
    bool returned() const { return locked([&] { return returned_; }); }

private:
    void count(int& n) {
        std::lock_guard lock(mu_);
        ++n;
    }
    void record(TrayItem item) {
        std::lock_guard lock(mu_);
        clicks_.push_back(item);
    }

    std::shared_ptr<TrayPlatform> tray_ = makeTrayPlatform();
    std::promise<void> ready_;
    std::thread runner_;
    mutable std::mutex mu_;
    std::vector<TrayItem> clicks_;
    int exits_ = 0, quitRequests_ = 0;
    bool returned_ = false;
};

class SniTray : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = SessionBus::start();
        ASSERT_TRUE(started) << started.error().msg;
        bus.emplace(std::move(*started));
        env.emplace("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
        logClear();
    }
    std::unique_ptr<SniPeer> startPeer() {
        auto peer = SniPeer::start(bus->address());
        EXPECT_TRUE(peer) << peer.error().msg;
        return peer ? std::move(*peer) : nullptr;
    }
    // The service name of the item once it registered with `peer`.
    std::string registeredService(SniPeer& peer, std::size_t count = 1) {
        EXPECT_TRUE(eventually([&] { return peer.registered().size() >= count; }));
        auto names = peer.registered();
        return names.size() >= count ? names[count - 1] : "";
    }

    std::optional<SessionBus> bus;
    std::optional<ScopedEnv> env;
};

void fillSample(TrayPlatform& tray) {
    tray.setIcon(iconActive);
    tray.setTooltip("Mervane");
    tray.disable(tray.addItem("Status"));
    tray.addSeparator();
    tray.addItem("a_b");
    tray.addItem("Ende");
}

// The status entry's label as the panel shows it.
std::string statusLabelOf(SniPeer& peer, const std::string& service) {
    auto rows = peer.menu(service);
    return rows && !rows->empty() ? rows->front().label : "";
}

// The program's tray controller with stand-ins for the capture loop, the
// store and the export.
struct ProgramTray {
    // The capture stand-in and the close must have ended before the
    // controller goes.
    ~ProgramTray() {
        quit.trySend(Signal{});
        try {
            closeMayEnd.set_value();
        } catch (const std::future_error&) {  // released by the test already
        }
    }
    Chan<Signal> pause, quit, hotkey;
    Chan<Config> config;
    // Closing the store waits like a close behind a long statement,
    // until the test lets it go.
    std::atomic<int> storeClosed = 0;
    std::promise<void> closeMayEnd;
    std::shared_future<void> closeGate = closeMayEnd.get_future().share();
    // The exports the menu started, each as the tray follows it.
    std::mutex exportMu;
    std::vector<ExportObserver> exports;
    std::optional<ExportObserver> lastExport() {
        std::lock_guard lock(exportMu);
        return exports.empty() ? std::nullopt : std::optional(exports.back());
    }
    TrayController controller{TrayQueues{pause, quit, config, hotkey},
                              TrayServices{.recorder = loopLikeRecorder,
                                           .startHotkey = [](Chan<Signal>&) {},
                                           .openWindow = [](viewID) {},
                                           .exportAll =
                                               [this](const std::string&, ExportObserver observer) {
                                                   std::lock_guard lock(exportMu);
                                                   exports.push_back(std::move(observer));
                                               },
                                           .redrawWindow = [] {},
                                           .stats = [] { return Result<DBTotals>(DBTotals{42, 2048}); },
                                           .closeStore =
                                               [this] {
                                                   closeGate.wait();
                                                   ++storeClosed;
                                               },
                                           .showWindow = [] {},
                                           .startTextRecognizer = {}}};
};

}  // namespace

TEST_F(SniTray, ItemRegistersWhenWatcherAppearsAndServesIconTooltipAndMenu) {
    RunningTray running(fillSample);
    // The watcher comes after the item, as when a panel starts late.
    auto peer = startPeer();
    ASSERT_TRUE(peer);
    const std::string service = registeredService(*peer);
    ASSERT_FALSE(service.empty());

    EXPECT_EQ(peer->tooltipTitle(service).value_or(""), "Mervane");
    EXPECT_EQ(peer->menuPath(service).value_or(""), "/MenuBar");
    EXPECT_FALSE(peer->itemIsMenu(service).value_or(true)) << "a left click must reach Activate";
    const auto icon = peer->iconPixmap(service);
    ASSERT_TRUE(icon) << icon.error().msg;
    ASSERT_EQ(icon->width, 32);
    ASSERT_EQ(icon->height, 32);
    ASSERT_EQ(icon->argb.size(), 32u * 32 * 4);
    EXPECT_EQ(icon->at(16, 16), red);
    EXPECT_EQ(icon->at(0, 0), dark);
    // Rows run top-down: the disc reaches row 28 but not row 3.
    EXPECT_EQ(icon->at(16, 28), red);
    EXPECT_EQ(icon->at(16, 3), dark);

    const std::vector<MenuRowView> want{
        {1, "standard", "Status", false}, {2, "separator", "", true}, {3, "standard", "a__b", true},
        {4, "standard", "Ende", true}};
    EXPECT_EQ(peer->menu(service).value_or(std::vector<MenuRowView>{}), want);

    // A panel that restarts gets the item again.
    peer.reset();
    auto restarted = startPeer();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(registeredService(*restarted), service);
}

// No panel in the first seconds is reported once; a panel coming and going
// later is reported as it happens, and a click on the icon arrives.
TEST_F(SniTray, AMissingHostIsReportedAndActivateArrives) {
    std::mutex mu;
    std::vector<bool> hostChanges;
    int activations = 0;
    auto locked = [&](auto f) {
        std::lock_guard lock(mu);
        return f();
    };
    RunningTray running(fillSample, TrayCallbacks{
                                        .onReady = {},
                                        .onExit = {},
                                        .onClick = {},
                                        .onQuitRequest = {},
                                        .onActivate = [&] { locked([&] { return ++activations; }); },
                                        .onHostChanged =
                                            [&](bool shown) {
                                                locked([&] {
                                                    hostChanges.push_back(shown);
                                                    return 0;
                                                });
                                            },
                                    });
    auto changes = [&] { return locked([&] { return hostChanges; }); };
    ASSERT_TRUE(eventually([&] { return !changes().empty(); }));
    EXPECT_EQ(changes(), std::vector<bool>{false});

    auto peer = startPeer();
    ASSERT_TRUE(peer);
    const std::string service = registeredService(*peer);
    ASSERT_TRUE(eventually([&] { return changes().size() == 2; }));
    EXPECT_EQ(changes(), (std::vector<bool>{false, true}));
    ASSERT_TRUE(peer->activate(service));
    EXPECT_TRUE(eventually([&] { return locked([&] { return activations; }) == 1; }));

    peer.reset();
    ASSERT_TRUE(eventually([&] { return changes().size() == 3; }));
    EXPECT_EQ(changes(), (std::vector<bool>{false, true, false}));
}

TEST_F(SniTray, OnlyClicksOnEnabledEntriesArriveAndChangesAreSignalled) {
    auto peer = startPeer();
    ASSERT_TRUE(peer);
    RunningTray running(fillSample);
    const std::string service = registeredService(*peer);

    for (std::int32_t id : {1, 2, 99}) EXPECT_TRUE(peer->sendEvent(service, id)) << id;
    EXPECT_TRUE(peer->sendEvent(service, 3, "hovered"));
    EXPECT_TRUE(peer->sendEvent(service, 3));
    EXPECT_TRUE(peer->sendEvent(service, 4));
    EXPECT_TRUE(eventually([&] { return running.clicks().size() == 2; }));
    EXPECT_EQ(running.clicks(), (std::vector<TrayItem>{3, 4}));

    const int icons = peer->signalCount("NewIcon"), tooltips = peer->signalCount("NewToolTip"),
              updates = peer->signalCount("ItemsPropertiesUpdated");
    running.tray().setTitle(4, "Fort_setzen");
    running.tray().setIcon(iconPaused);
    running.tray().setTooltip("Mervane - Pausiert");
    EXPECT_TRUE(eventually([&] {
        return peer->signalCount("NewIcon") > icons && peer->signalCount("NewToolTip") > tooltips &&
               peer->signalCount("ItemsPropertiesUpdated") > updates;
    }));
    EXPECT_EQ(peer->menu(service).value_or(std::vector<MenuRowView>{}).at(3).label, "Fort__setzen");
    EXPECT_EQ(peer->iconPixmap(service)->at(16, 16), amber);
    EXPECT_EQ(peer->tooltipTitle(service).value_or(""), "Mervane - Pausiert");
}

TEST_F(SniTray, QuitLeavesTheBusCallsExitOnceAndReturnsFromRun) {
    auto peer = startPeer();
    ASSERT_TRUE(peer);
    RunningTray running(fillSample);
    const std::string service = registeredService(*peer);
    ASSERT_TRUE(peer->hasOwner(service));

    running.tray().quit();
    running.tray().quit();
    EXPECT_TRUE(eventually([&] { return running.returned(); }));
    EXPECT_EQ(running.exits(), 1);
    EXPECT_FALSE(peer->hasOwner(service));
    // Late updates from other threads are harmless.
    running.tray().setTitle(1, "spaet");
    running.tray().setIcon(iconPaused);
    EXPECT_EQ(running.quitRequests(), 0);
}

TEST_F(SniTray, LosingTheBusAsksTheProgramToQuitAndSaysWhy) {
    RunningTray running(fillSample);
    bus->stop();
    EXPECT_TRUE(eventually([&] { return running.quitRequests() == 1; }));
    const auto entries = logEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg, "D-Bus-Sitzung beendet - Programm wird beendet");
}

TEST_F(SniTray, WithoutSessionBusTheTrayRunsWithoutIconAndSaysSoOnce) {
    testutil::TempDir emptyRuntime;
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", emptyRuntime.path().c_str());
    {
        RunningTray running(fillSample);
        running.tray().setTitle(1, "3 Screenshots aufgenommen");
        running.tray().quit();
        EXPECT_TRUE(eventually([&] { return running.returned(); }));
        EXPECT_EQ(running.exits(), 1);
    }
    const auto entries = logEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg, "Tray nicht verfuegbar: keine D-Bus-Sitzung");
}

// The program's menu logic on the real tray: clicks over the bus change the
// entries, icon and tooltip; "Beenden" ends the tray's run.
TEST_F(SniTray, MenuClicksOverTheBusDriveTheProgramsTray) {
    auto peer = startPeer();
    ASSERT_TRUE(peer);
    ProgramTray program;
    RunningTray running([](TrayPlatform&) {}, program.controller.callbacks());
    const std::string service = registeredService(*peer);
    auto statusLabel = [&] { return statusLabelOf(*peer, service); };
    ASSERT_TRUE(eventually([&] { return statusLabel() == "0 Screenshots aufgenommen"; }));
    EXPECT_EQ(peer->tooltipTitle(service).value_or(""), "Mervane - 42 Screenshots | DB: 2 KB");

    const std::vector<std::pair<std::string, bool>> labels{
        {"0 Screenshots aufgenommen", false}, {"", true}, {"Einstellungen...", true}, {"Logs...", true},
        {"Galerie...", true}, {"Statistiken...", true}, {"", true}, {"Pausieren", true}, {"", true},
        {"ZIP exportieren", true}, {"", true}, {"Beenden", true}};
    const auto rows = peer->menu(service).value_or(std::vector<MenuRowView>{});
    ASSERT_EQ(rows.size(), labels.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, labels[i].first) << i;
        EXPECT_EQ(rows[i].enabled, labels[i].second) << i;
        EXPECT_EQ(rows[i].type == "separator", labels[i].first.empty()) << i;
    }

    const std::int32_t pauseID = rows[7].id, quitID = rows[11].id;
    ASSERT_TRUE(peer->sendEvent(service, pauseID));
    ASSERT_TRUE(eventually([&] { return statusLabel() == "Pausiert"; }));
    EXPECT_EQ(peer->menu(service)->at(7).label, "Fortsetzen");
    EXPECT_EQ(peer->iconPixmap(service)->at(16, 16), amber);
    EXPECT_EQ(peer->tooltipTitle(service).value_or(""), "Mervane - Pausiert");

    // Resuming from the main window's record control.
    program.controller.togglePause();
    ASSERT_TRUE(eventually([&] { return statusLabel() == "3 Screenshots aufgenommen"; }));
    EXPECT_EQ(peer->menu(service)->at(7).label, "Pausieren");
    EXPECT_EQ(peer->iconPixmap(service)->at(16, 16), red);

    // "Beenden" ends the tray's run (and takes the icon away) while the
    // store is still being closed; the process would end here.
    ASSERT_TRUE(peer->sendEvent(service, quitID));
    ASSERT_TRUE(eventually([&] { return running.returned(); }));
    EXPECT_FALSE(peer->hasOwner(service));
    EXPECT_FALSE(program.controller.waitForExit(0ms));
    EXPECT_EQ(program.storeClosed, 0);
    program.closeMayEnd.set_value();
    EXPECT_TRUE(program.controller.waitForExit(10s));
    EXPECT_EQ(program.storeClosed, 1);
}

// An export started from the panel's menu shows its progress in the status
// entry and tooltip as the panel reads them, without a signal per row, and
// then where the archive is.
TEST_F(SniTray, ExportProgressReachesThePanelAFewTimesASecond) {
    auto peer = startPeer();
    ASSERT_TRUE(peer);
    ProgramTray program;
    program.closeMayEnd.set_value();  // the store closes at once here
    RunningTray running([](TrayPlatform&) {}, program.controller.callbacks());
    const std::string service = registeredService(*peer);
    auto statusLabel = [&] { return statusLabelOf(*peer, service); };
    ASSERT_TRUE(eventually([&] { return statusLabel() == "0 Screenshots aufgenommen"; }));
    const std::int32_t exportID = peer->menu(service)->at(9).id;
    ASSERT_TRUE(eventually([&] {
        if (program.lastExport()) return true;
        (void)peer->sendEvent(service, exportID);  // a click while the dispatcher is busy is lost
        return false;
    }));
    const ExportObserver observer = *program.lastExport();

    const int updatesBefore = peer->signalCount("ItemsPropertiesUpdated");
    const auto started = std::chrono::steady_clock::now();
    observer.progress(0, 50000);
    for (std::int64_t row = 1; row <= 1234; ++row) observer.progress(row, 50000);
    std::this_thread::sleep_for(300ms);
    for (std::int64_t row = 1235; row <= 30000; ++row) observer.progress(row, 50000);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(eventually([&] { return statusLabel().starts_with("0 Screenshots aufgenommen | ZIP-Export: "); }))
        << statusLabel();
    EXPECT_NE(statusLabel(), "0 Screenshots aufgenommen | ZIP-Export: 0 von 50000") << "the progress moves on";
    EXPECT_TRUE(
        peer->tooltipTitle(service).value_or("").starts_with("Mervane - 42 Screenshots | DB: 2 KB | ZIP-Export: "));
    // Each shown step retitles the entry once; 30 000 rows are not 30 000 signals.
    EXPECT_LE(peer->signalCount("ItemsPropertiesUpdated") - updatesBefore, 1 + int(took / 250ms));

    observer.finished(std::string("/srv/archiv/export_2027-01-02_03-04-05.zip"));
    EXPECT_TRUE(eventually([&] {
        return statusLabel() ==
               "0 Screenshots aufgenommen | ZIP-Export fertig: /srv/archiv/export__2027-01-02__03-04-05.zip";
    })) << statusLabel();
    EXPECT_EQ(peer->tooltipTitle(service).value_or(""),
              "Mervane - 42 Screenshots | DB: 2 KB | ZIP-Export fertig: /srv/archiv/export_2027-01-02_03-04-05.zip");
}
