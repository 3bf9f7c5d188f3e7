#pragma once
// The tray: menu entries and what they do, the status entry and tooltip, the
// pause flag shared by menu, hotkey and main window, and the dispatcher
// thread that serves the menu clicks and the hotkey.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/capture.h"
#include "app/textrecognizer.h"
#include "core/db.h"
#include "core/export.h"
#include "os/trayplatform.h"

using RecorderFn =
    std::function<Status(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg)>;

// The queues the tray sends on and listens to.
struct TrayQueues {
    Chan<Signal>& pause;
    Chan<Signal>& quit;
    Chan<Config>& config;
    Chan<Signal>& hotkey;
};

// What the menu entries reach in the rest of the program.
struct TrayServices {
    RecorderFn recorder;
    std::function<void(Chan<Signal>&)> startHotkey;
    std::function<void(viewID)> openWindow;
    // Starts an export into `dir` and returns at once.
    std::function<void(const std::string& dir, ExportObserver observer)> exportAll;
    // Asks an open main window to draw again (its record control).
    std::function<void()> redrawWindow;
    std::function<Result<DBTotals>()> stats;
    std::function<void()> closeStore;
    // Opens the main window, or raises the open one as it is.
    std::function<void()> showWindow;
    // Starts the text recognizer (none: there is no recognizer); it reports
    // the count of screenshots still to read.
    std::function<std::unique_ptr<TextRecognizer>(std::function<void(std::int64_t)> onBacklog)> startTextRecognizer;
};

// The status entry until the capture loop first reports.
inline constexpr const char* statusStartingText = "Startet...";

enum class MenuAction { Settings, Logs, Gallery, Stats, Pause, Export, Quit };

class TrayController {
public:
    TrayController(TrayQueues queues, TrayServices services);
    // Stops the dispatcher and waits for the capture thread; the program's
    // own controller is never destroyed.
    ~TrayController();
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // The platform callbacks wired to this controller.
    TrayCallbacks callbacks();

    void onReady(std::shared_ptr<TrayPlatform> tray);
    void onExit();
    // Asks for the quit of "Beenden": any thread, at any time (a request
    // before the tray is ready waits for it), returns at once.
    void requestQuit();
    // Waits until onExit has finished, at most `timeout`; true when it has.
    bool waitForExit(std::chrono::milliseconds timeout);
    void onStatus(std::int64_t storedCount, bool nowPaused, Holdback holdback = Holdback::None);
    // The capture loop ended at its start: the status entry and the record
    // control say why.
    void onCaptureFailed(const std::string& why);
    // A standing problem (a damaged store, no log file) that the status entry
    // shows before whatever the capture loop reports, for the rest of the run.
    void addNotice(std::string notice);
    void togglePause();
    bool isPaused() const;
    // Starts an export into `dir` whose progress and outcome the status
    // entry and the tooltip show; returns at once.
    void startExport(const std::string& dir);
    // The status entry's text as last shown.
    std::string statusText() const;
    // Why the running loop last said it stores nothing; NotStarted when it
    // could not start.
    Holdback holdback() const { return holdback_; }
    // Why the capture loop could not start; empty while it runs.
    std::string captureFailure() const;
    // No panel shows the icon: the window is the only way in and out.
    void onHostChanged(bool shown);
    bool hostMissing() const { return hostMissing_; }

private:
    struct Handles {
        std::shared_ptr<TrayPlatform> tray;
        std::optional<TrayItem> statusItem;
        std::optional<TrayItem> pauseItem;
    };
    Handles handles() const;
    // Sets the status entry to `line` behind the notices.
    void showStatus(const Handles& h, std::string line);
    // The notices and the line, as the status entry shows them.
    std::string statusTitleLocked() const;
    void buildMenu(TrayPlatform& tray);
    void startCapture();
    void onNewHoldback(Holdback holdback);
    void onTextBacklog(std::int64_t pending);
    void updateTooltip(const Handles& h);
    // The tooltip from the last totals read, so showing it asks the store nothing.
    void showTooltip(const Handles& h);
    void onExportProgress(std::uint64_t run, std::int64_t handled, std::int64_t total);
    void onExportFinished(std::uint64_t run, const Result<std::string>& archive);
    // Shows a new export text of `run` in the status entry and tooltip.
    void showExportText(std::uint64_t run, std::string text);
    // A finished export's text goes with the next change of what the
    // capture loop reports (pause, a hold-back, resume), not with its count.
    void dropFinishedExportOnChange(bool nowPaused, Holdback holdback);
    void dispatch(std::stop_token stop);
    bool handleNextEvent();
    void handleMenu(TrayItem item);
    void serveQuitRequests(std::stop_token stop);
    void quit();

    TrayQueues queues_;
    TrayServices services_;

    mutable std::mutex pauseMu_;
    bool paused_ = false;
    std::atomic<Holdback> holdback_ = Holdback::None;
    std::atomic<bool> hostMissing_ = false;
    std::atomic<bool> openedForMissingHost_ = false;
    std::atomic<bool> openedForExclusions_ = false;

    mutable std::mutex handlesMu_;
    Handles handles_;

    mutable std::mutex statusMu_;
    std::vector<std::string> notices_;
    std::string statusLine_ = statusStartingText;
    std::string captureFailure_;
    DBTotals tooltipTotals_;
    // The newest export's progress or outcome; earlier runs no longer show.
    std::string exportText_;
    std::uint64_t exportRun_ = 0;
    bool exportRunning_ = false;
    std::chrono::steady_clock::time_point exportShownAt_;
    // What the capture loop last reported, apart from its count.
    std::optional<std::pair<bool, Holdback>> reportedState_;

    // Written by onReady before the dispatcher starts; read only by it.
    std::vector<std::pair<TrayItem, MenuAction>> actions_;
    Chan<TrayItem> clickCh_;
    // "Beenden" bypasses the dispatcher, which may be held up (a pause
    // toggle waiting for a capture loop stuck behind a long statement).
    std::atomic<TrayItem> quitItem_ = 0;
    Chan<Signal> quitRequestCh_;
    std::atomic<bool> quitting_ = false;

    std::mutex exitMu_;
    std::condition_variable exitDone_;
    bool exited_ = false;

    std::thread capture_;
    std::atomic<std::int64_t> textBacklog_ = 0;
    // Started after the capture thread; stopped before the store closes.
    std::unique_ptr<TextRecognizer> textRecognizer_;
    std::jthread dispatcher_;
    std::jthread quitter_;
};

// The program's tray, built on first use with the process-wide queues.
TrayController& appTray();
// Hands the tray what opens the main window on a view, what opens or raises
// it as it is, and what asks an open one to draw again. Until then the
// window entries do nothing.
void setTrayWindow(std::function<void(viewID)> open, std::function<void()> show, std::function<void()> redraw);

// Flips the pause flag, tells the capture loop and shows the new state.
void togglePause();
bool isPaused();
// True while no panel shows the tray icon.
bool trayHostMissing();
Holdback storingHeldBack();
// Why the capture loop could not start; empty while it runs.
std::string captureFailureText();
// Asks the capture loop to ask for a refused screen share again; returns at once.
void askScreenShareAgain();
// What the tray and the window say for a hold-back; empty for none.
std::string_view holdbackText(Holdback holdback);

// Adds a standing problem to the program's tray status (see addNotice).
void trayNotice(std::string notice);

// Ends the program the way "Beenden" does: the tray's run returns, the
// store is closed and the process ends with status 0. Any thread may call
// it at any time; it returns at once.
void requestQuit();

// Hands the calling (main) thread to the tray until the user quits, then
// gives closing the store a short moment, never longer.
void runTray();
