#pragma once
// The tray: menu entries and what they do, the status entry and tooltip, the
// pause flag shared by menu, hotkey and main window, and the dispatcher
// thread that serves the menu clicks and the hotkey.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "capture.h"
#include "db.h"
#include "trayplatform.h"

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
    std::function<void(const std::string& dir)> exportAll;
    // Asks an open main window to draw again (its record control).
    std::function<void()> redrawWindow;
    std::function<Result<DBTotals>()> stats;
    std::function<void()> closeStore;
};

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
    void onStatus(std::int64_t storedCount, bool nowPaused, bool diskLow = false);
    void togglePause();
    bool isPaused() const;

private:
    struct Handles {
        std::shared_ptr<TrayPlatform> tray;
        std::optional<TrayItem> statusItem;
        std::optional<TrayItem> pauseItem;
    };
    Handles handles() const;
    void buildMenu(TrayPlatform& tray);
    void startCapture();
    void dispatch(std::stop_token stop);
    bool handleNextEvent();
    void handleMenu(TrayItem item);
    void quit();

    TrayQueues queues_;
    TrayServices services_;

    mutable std::mutex pauseMu_;
    bool paused_ = false;

    mutable std::mutex handlesMu_;
    Handles handles_;

    // Written by onReady before the dispatcher starts; read only by it.
    std::vector<std::pair<TrayItem, MenuAction>> actions_;
    Chan<TrayItem> clickCh_;
    Chan<Signal> quitRequestCh_;
    std::atomic<bool> quitting_ = false;

    std::thread capture_;
    std::jthread dispatcher_;
};

// The program's tray, built on first use with the process-wide queues.
TrayController& appTray();

// Flips the pause flag, tells the capture loop and shows the new state.
void togglePause();
bool isPaused();

// Hands the calling (main) thread to the tray until the user quits.
void runTray();
