#include "app/tray.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/textfmt.h"
#include "core/export.h"
#include "core/icon.h"
#include "core/logview.h"
#include "os/desktopmenu.h"
#include "os/winapi.h"

namespace {

constexpr const char* appTitle = "Mervane";
// An export reports every row; the tray shows a few of them a second.
constexpr std::chrono::milliseconds exportShownEvery{250};

struct MenuRow {
    enum Kind { Status, Separator, Entry } kind;
    const char* title = "";
    MenuAction action = MenuAction::Quit;
};

constexpr MenuRow menuRows[] = {
    {MenuRow::Status, statusStartingText},
    {MenuRow::Separator},
    {MenuRow::Entry, "Einstellungen...", MenuAction::Settings},
    {MenuRow::Entry, "Logs...", MenuAction::Logs},
    {MenuRow::Entry, "Galerie...", MenuAction::Gallery},
    {MenuRow::Entry, "Statistiken...", MenuAction::Stats},
    {MenuRow::Separator},
    {MenuRow::Entry, "Pausieren", MenuAction::Pause},
    {MenuRow::Separator},
    {MenuRow::Entry, "ZIP exportieren", MenuAction::Export},
    {MenuRow::Separator},
    {MenuRow::Entry, "Beenden", MenuAction::Quit},
};

std::optional<viewID> windowView(MenuAction action) {
    switch (action) {
        case MenuAction::Settings: return viewSettings;
        case MenuAction::Logs: return viewLogs;
        case MenuAction::Gallery: return viewGallery;
        case MenuAction::Stats: return viewStats;
        default: return std::nullopt;
    }
}

}  // namespace

TrayController::TrayController(TrayQueues queues, TrayServices services)
    : queues_(queues), services_(std::move(services)) {}

TrayController::~TrayController() {
    for (std::jthread* worker : {&dispatcher_, &quitter_}) {
        if (!worker->joinable()) continue;
        worker->request_stop();
        worker->join();
    }
    if (capture_.joinable()) capture_.join();
}

TrayCallbacks TrayController::callbacks() {
    return TrayCallbacks{
        .onReady = [this](std::shared_ptr<TrayPlatform> tray) { onReady(std::move(tray)); },
        .onExit = [this] { onExit(); },
        .onClick =
            [this](TrayItem item) {
                if (item == quitItem_) {
                    requestQuit();
                } else {
                    clickCh_.trySend(item);
                }
            },
        .onQuitRequest = [this] { requestQuit(); },
        .onActivate = [this] { services_.showWindow(); },
        .onHostChanged = [this](bool shown) { onHostChanged(shown); },
    };
}

TrayController::Handles TrayController::handles() const {
    std::lock_guard lock(handlesMu_);
    return handles_;
}

void TrayController::onReady(std::shared_ptr<TrayPlatform> tray) {
    tray->setIcon(iconActive);
    tray->setTooltip(appTitle);
    buildMenu(*tray);
    {
        std::lock_guard lock(handlesMu_);
        handles_.tray = std::move(tray);
    }
    services_.startHotkey(queues_.hotkey);
    startCapture();
    if (services_.startTextRecognizer)
        textRecognizer_ = services_.startTextRecognizer([this](std::int64_t pending) { onTextBacklog(pending); });
    dispatcher_ = std::jthread([this](std::stop_token stop) { dispatch(stop); });
    quitter_ = std::jthread([this](std::stop_token stop) { serveQuitRequests(stop); });
}

void TrayController::buildMenu(TrayPlatform& tray) {
    std::optional<TrayItem> statusItem, pauseItem;
    for (const MenuRow& row : menuRows) {
        if (row.kind == MenuRow::Separator) {
            tray.addSeparator();
            continue;
        }
        const TrayItem item = tray.addItem(row.title);
        if (row.kind == MenuRow::Status) {
            tray.disable(item);
            statusItem = item;
            continue;
        }
        if (row.action == MenuAction::Pause) pauseItem = item;
        if (row.action == MenuAction::Quit) {
            quitItem_ = item;
            continue;
        }
        actions_.emplace_back(item, row.action);
    }
    std::lock_guard lock(handlesMu_);
    handles_.statusItem = statusItem;
    handles_.pauseItem = pauseItem;
}

void TrayController::startCapture() {
    Config cfg = *appConfig.get();
    capture_ = std::thread([this, cfg = std::move(cfg)] {
        Status result = services_.recorder(queues_.pause, queues_.quit, queues_.config,
                                           [this](std::int64_t count, bool nowPaused, Holdback holdback) {
                                               onStatus(count, nowPaused, holdback);
                                           },
                                           cfg);
        // Nobody takes these any more: later pause toggles and settings
        // saves must not wait for a receiver.
        queues_.pause.endReceiver();
        queues_.config.endReceiver();
        if (!result) onCaptureFailed(result.error().msg);
    });
}

void TrayController::onExit() {
    // The store closes first: closing interrupts what runs on it, which the
    // recognizer's thread may be waiting behind.
    if (textRecognizer_) textRecognizer_->requestStop();
    services_.closeStore();
    textRecognizer_.reset();
    {
        std::lock_guard lock(exitMu_);
        exited_ = true;
    }
    exitDone_.notify_all();
}

bool TrayController::waitForExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(exitMu_);
    return exitDone_.wait_for(lock, timeout, [&] { return exited_; });
}

void TrayController::requestQuit() { quitRequestCh_.trySend(Signal{}); }

std::string TrayController::statusText() const {
    std::lock_guard lock(statusMu_);
    return statusTitleLocked();
}

std::string TrayController::statusTitleLocked() const {
    std::string title;
    for (const auto& notice : notices_) title += notice + " | ";
    title += statusLine_;
    if (!exportText_.empty()) title += " | " + exportText_;
    return title;
}

void TrayController::onHostChanged(bool shown) {
    hostMissing_ = !shown;
    if (!shown && !openedForMissingHost_.exchange(true)) {
        logAdd("Kein Infobereich gefunden – Hauptfenster geoeffnet");
        services_.showWindow();
    }
    // The record control offers "Beenden" only while there is no tray.
    services_.redrawWindow();
}

void TrayController::onCaptureFailed(const std::string& why) {
    {
        std::lock_guard lock(statusMu_);
        captureFailure_ = why;
    }
    holdback_ = Holdback::NotStarted;
    Handles h = handles();
    showStatus(h, "Fehler: " + why);
    if (h.tray) updateTooltip(h);
    services_.redrawWindow();
}

std::string TrayController::captureFailure() const {
    std::lock_guard lock(statusMu_);
    return captureFailure_;
}

// Exclusions that cannot be checked store nothing until the user acts; the
// window, which says what to do, opens once per run, tray or not.
void TrayController::onNewHoldback(Holdback holdback) {
    if (holdback == Holdback::WindowsUnknown && !openedForExclusions_.exchange(true)) {
        logAdd("Ausschluesse nicht pruefbar – Hauptfenster geoeffnet");
        services_.showWindow();
    }
    services_.redrawWindow();
}

void TrayController::onStatus(std::int64_t storedCount, bool nowPaused, Holdback holdback) {
    if (holdback_.exchange(holdback) != holdback) onNewHoldback(holdback);
    Handles h = handles();
    if (!h.tray) return;
    dropFinishedExportOnChange(nowPaused, holdback);
    if (nowPaused) {
        showStatus(h, "Pausiert");
        return;
    }
    const std::string_view heldBack = holdbackText(holdback);
    showStatus(h, heldBack.empty() ? fmt::format("{} Screenshots aufgenommen", storedCount) : std::string(heldBack));
    updateTooltip(h);
}

void TrayController::updateTooltip(const Handles& h) {
    const DBTotals totals = services_.stats().value_or(DBTotals{});
    {
        std::lock_guard lock(statusMu_);
        tooltipTotals_ = totals;
    }
    showTooltip(h);
}

void TrayController::showTooltip(const Handles& h) {
    const bool paused = isPaused();
    std::lock_guard lock(statusMu_);
    std::string tip;
    if (paused) {
        tip = fmt::format("{} - Pausiert", appTitle);
    } else {
        // A reason for storing nothing goes first, where a hovering user reads it.
        const std::string_view heldBack = holdbackText(holdback_);
        const std::string reason = heldBack.empty() ? std::string() : fmt::format("{} | ", heldBack);
        tip = fmt::format("{} - {}{} Screenshots | DB: {}", appTitle, reason, tooltipTotals_.count,
                          formatBytes(tooltipTotals_.bytes));
        if (std::int64_t pending = textBacklog_; pending > 0) tip += fmt::format(" | Texterkennung: {} offen", pending);
    }
    if (!exportText_.empty()) tip += " | " + exportText_;
    h.tray->setTooltip(tip);
}

void TrayController::startExport(const std::string& dir) {
    std::uint64_t run;
    {
        std::lock_guard lock(statusMu_);
        run = ++exportRun_;
        exportRunning_ = true;
        exportShownAt_ = {};
    }
    services_.exportAll(dir, ExportObserver{
        .progress = [this, run](std::int64_t handled, std::int64_t total) { onExportProgress(run, handled, total); },
        .finished = [this, run](const Result<std::string>& archive) { onExportFinished(run, archive); },
    });
}

void TrayController::onExportProgress(std::uint64_t run, std::int64_t handled, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(statusMu_);
        if (run != exportRun_ || (handled > 0 && now - exportShownAt_ < exportShownEvery)) return;
        exportShownAt_ = now;
    }
    showExportText(run, fmt::format("ZIP-Export: {} von {}", handled, total));
}

void TrayController::onExportFinished(std::uint64_t run, const Result<std::string>& archive) {
    {
        std::lock_guard lock(statusMu_);
        if (run == exportRun_) exportRunning_ = false;
    }
    if (!archive) {
        showExportText(run, archive.error().msg);
        return;
    }
    // The full path: the status is read far from the program's working folder.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(*archive, ec);
    showExportText(run, "ZIP-Export fertig: " + (ec ? *archive : full.string()));
}

void TrayController::showExportText(std::uint64_t run, std::string text) {
    const Handles h = handles();
    {
        std::lock_guard lock(statusMu_);
        if (run != exportRun_) return;
        exportText_ = std::move(text);
        if (h.tray && h.statusItem) h.tray->setTitle(*h.statusItem, statusTitleLocked());
    }
    if (h.tray) showTooltip(h);
}

void TrayController::dropFinishedExportOnChange(bool nowPaused, Holdback holdback) {
    const std::pair state{nowPaused, nowPaused ? Holdback::None : holdback};
    std::lock_guard lock(statusMu_);
    const bool changed = reportedState_ && *reportedState_ != state;
    reportedState_ = state;
    if (changed && !exportRunning_) exportText_.clear();
}

void TrayController::onTextBacklog(std::int64_t pending) {
    textBacklog_ = pending;
    Handles h = handles();
    if (h.tray && !isPaused()) updateTooltip(h);
}

void TrayController::showStatus(const Handles& h, std::string line) {
    std::lock_guard lock(statusMu_);
    statusLine_ = std::move(line);
    if (!h.tray || !h.statusItem) return;
    h.tray->setTitle(*h.statusItem, statusTitleLocked());
}

void TrayController::addNotice(std::string notice) {
    std::string line;
    {
        std::lock_guard lock(statusMu_);
        notices_.push_back(std::move(notice));
        line = statusLine_;
    }
    showStatus(handles(), std::move(line));
}

void TrayController::togglePause() {
    bool wasPaused;
    {
        std::lock_guard lock(pauseMu_);
        wasPaused = paused_;
        paused_ = !wasPaused;
    }
    // Waits only while an earlier toggle is still unconsumed; returns at
    // once when the capture loop has ended.
    queues_.pause.send(Signal{});
    if (Handles h = handles(); h.tray) {
        if (h.pauseItem) h.tray->setTitle(*h.pauseItem, wasPaused ? "Pausieren" : "Fortsetzen");
        h.tray->setIcon(wasPaused ? iconActive : iconPaused);
        if (!wasPaused) showTooltip(h);
    }
    services_.redrawWindow();
}

bool TrayController::isPaused() const {
    std::lock_guard lock(pauseMu_);
    return paused_;
}

void TrayController::dispatch(std::stop_token stop) {
    Waiter waiter;
    WaiterLink clicks(clickCh_, waiter);
    WaiterLink hotkey(queues_.hotkey, waiter);
    std::stop_callback wakeOnStop(stop, [&] { waiter.notify(); });
    for (;;) {
        const auto seen = waiter.generation();
        if (stop.stop_requested()) return;
        if (!handleNextEvent()) {
            waiter.wait(seen);
            continue;
        }
        // A click made while the event was handled found nobody waiting
        // and is lost; a hotkey press stays queued.
        clickCh_.tryRecv();
    }
}

bool TrayController::handleNextEvent() {
    if (queues_.hotkey.tryRecv()) {
        togglePause();
    } else if (auto item = clickCh_.tryRecv()) {
        handleMenu(*item);
    } else {
        return false;
    }
    return true;
}

void TrayController::handleMenu(TrayItem item) {
    auto found = std::ranges::find(actions_, item, &std::pair<TrayItem, MenuAction>::first);
    if (found == actions_.end()) return;
    const MenuAction action = found->second;
    if (auto view = windowView(action)) {
        services_.openWindow(*view);
    } else if (action == MenuAction::Pause) {
        togglePause();
    } else if (action == MenuAction::Export) {
        startExport(appConfig.get()->OutputDir);
    }
}

// Its own thread, so that a quit never waits for the dispatcher, and the
// caller of requestQuit never waits for the store to close.
void TrayController::serveQuitRequests(std::stop_token stop) {
    Waiter waiter;
    WaiterLink requests(quitRequestCh_, waiter);
    std::stop_callback wakeOnStop(stop, [&] { waiter.notify(); });
    for (;;) {
        const auto seen = waiter.generation();
        if (stop.stop_requested()) return;
        if (quitRequestCh_.tryRecv()) {
            quit();
        } else {
            waiter.wait(seen);
        }
    }
}

void TrayController::quit() {
    if (quitting_.exchange(true)) return;
    // The only send on this queue: it never waits.
    queues_.quit.send(Signal{});
    // Ends the tray's run first, then closes the store here; the process
    // ends when the run has returned, whether or not the close is done.
    if (Handles h = handles(); h.tray) h.tray->quit();
}

namespace {

// The main window as the program's wiring hands it over.
struct WindowHooks {
    std::mutex mu;
    std::function<void(viewID)> open;
    std::function<void()> show;
    std::function<void()> redraw;
};

WindowHooks& windowHooks() {
    static WindowHooks hooks;
    return hooks;
}

void openWindowHook(viewID view) {
    std::function<void(viewID)> open;
    {
        std::lock_guard lock(windowHooks().mu);
        open = windowHooks().open;
    }
    if (open) open(view);
}

// Calls one of the hooks, copied out so that none runs under the lock.
void callWindowHook(std::function<void()> WindowHooks::*hook) {
    std::function<void()> call;
    {
        std::lock_guard lock(windowHooks().mu);
        call = windowHooks().*hook;
    }
    if (call) call();
}

}  // namespace

void setTrayWindow(std::function<void(viewID)> open, std::function<void()> show, std::function<void()> redraw) {
    std::lock_guard lock(windowHooks().mu);
    windowHooks().open = std::move(open);
    windowHooks().show = std::move(show);
    windowHooks().redraw = std::move(redraw);
}

TrayController& appTray() {
    // Never destroyed: threads it started may run until the process ends.
    static TrayController* tray = new TrayController(
        TrayQueues{pauseCh, quitCh, configCh, hotkeyCh},
        TrayServices{
            .recorder = [](Chan<Signal>& pause, Chan<Signal>& quit, Chan<Config>& config, StatusFn onStatus,
                           Config cfg) { return recorder(pause, quit, config, std::move(onStatus), std::move(cfg)); },
            .startHotkey = startHotkeyListener,
            .openWindow = openWindowHook,
            .exportAll = exportZIPAll,
            .redrawWindow = [] { callWindowHook(&WindowHooks::redraw); },
            .stats = dbStats,
            .closeStore = closeDB,
            .showWindow = [] { callWindowHook(&WindowHooks::show); },
            .startTextRecognizer = startAppTextRecognizer,
        });
    return *tray;
}

void togglePause() { appTray().togglePause(); }
bool isPaused() { return appTray().isPaused(); }
bool trayHostMissing() { return appTray().hostMissing(); }
Holdback storingHeldBack() { return appTray().holdback(); }
std::string captureFailureText() { return appTray().captureFailure(); }
void askScreenShareAgain() { shareAskCh.trySend(Signal{}); }

std::string_view holdbackText(Holdback holdback) {
    switch (holdback) {
        case Holdback::DiskLow: return "Speicherplatz knapp";
        case Holdback::WindowsUnknown: return "Ausschluesse nicht pruefbar";
        case Holdback::Idle: return "Leerlauf";
        case Holdback::OutsideSchedule: return "Ausserhalb des Zeitplans";
        case Holdback::CaptureFailing: return "Aufnahme gestoert";
        case Holdback::NoMonitor: return "Kein Monitor erreichbar";
        case Holdback::ShareRefused: return "Bildschirmfreigabe abgelehnt";
        case Holdback::NotStarted: return "Aufnahme nicht gestartet";
        case Holdback::None: break;
    }
    return {};
}

void trayNotice(std::string notice) { appTray().addNotice(std::move(notice)); }

void requestQuit() { appTray().requestQuit(); }

void runTray() {
    // Enough for closing the store after a normal quit (a running statement
    // is interrupted), so it is left clean; should the close take longer,
    // the process ends anyway, which the store's write-ahead log survives.
    constexpr std::chrono::milliseconds closeGrace{500};
    // SIGINT and SIGTERM end the program the way "Beenden" does.
    std::thread([] {
        waitForQuitSignal();
        requestQuit();
    }).detach();
    offerDesktopMenu({
        .status = [] { return DesktopMenuStatus{appTray().statusText(), isPaused()}; },
        .openView = openWindowHook,
        // Exactly what a hotkey press does, so the caller never waits.
        .togglePause = [] { hotkeyCh.trySend(Signal{}); },
        .exportAll = [] { appTray().startExport(appConfig.get()->OutputDir); },
        .quit = requestQuit,
    });
    makeTrayPlatform()->run(appTray().callbacks());
    appTray().waitForExit(closeGrace);
}
