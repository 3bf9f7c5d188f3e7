// Start-up: one instance, the command line, the configuration, the store,
// the log and the retention task; then the main thread waits for the quit.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/startup.h"
#include "app/tray.h"
#include "core/db.h"
#include "core/logview.h"
#include "os/datafolder.h"
#include "os/instance.h"
#include "os/startupreport.h"
#include "os/winapi.h"
#include "views/mainwindow.h"

namespace {

constexpr int exitFailure = 1;
constexpr int exitBadCommandLine = 2;

// The main thread's work after start-up, until the program is asked to end.
// Returns the exit status.
int runUntilQuit() {
    runTray();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    blockQuitSignals();
    // A second instance leaves at once, whatever its command line says,
    // after showing the first one's window where it can reach it.
    if (!acquireSingleInstance()) {
        showRunningInstance();
        return 0;
    }

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto cmd = parseCommandLine(args);
    if (!cmd) {
        reportStartupFailure(fmt::format("{}\n\n{}", cmd.error().msg, usageText()));
        return exitBadCommandLine;
    }
    if (cmd->help) {
        reportStartupInfo(usageText());
        return 0;
    }

    if (auto entered = enterDataFolder(); !entered) {
        reportStartupFailure(failureLine("datenordner", entered.error()));
        return exitFailure;
    }
    auto cfg = loadStartupConfig(cmd->configPath);
    if (!cfg) {
        reportStartupFailure(failureLine("config laden", cfg.error()));
        return exitFailure;
    }
    appConfig.set(effectiveConfig(*cfg, cmd->interval));

    const std::string outputDir = appConfig.get()->OutputDir;
    if (auto opened = openDB(outputDir); !opened) {
        reportStartupFailure(failureLine("datenbank oeffnen", opened.error()));
        return exitFailure;
    }
    initLogFile(outputDir);
    setTrayWindow(openMainWindow, showMainWindow, requestMainWindowRedraw);
    serveShowRequests(showMainWindow);
    startRetentionTask();

    const int status = runUntilQuit();
    // Other threads may still be running: leave without static destructors
    // that could pull shared state from under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
