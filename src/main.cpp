// Start-up: one instance, the command line, the configuration, the store,
// the log and the retention task; then the main thread waits for the quit.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/searchcli.h"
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

// Without its file the log still works in memory; the user must learn of
// it, or the run would leave no trace on disk.
void openLogOrSayWhy(const std::string& outputDir) {
    initLogFile(outputDir);
    if (logFileOpen()) return;
    fmt::print(stderr, "{}", failureLine("log oeffnen", Error{logFilePath(outputDir) + ": nicht nutzbar, Log nur im Speicher"}));
    trayNotice("Log-Datei nicht nutzbar");
}

}  // namespace

int main(int argc, char** argv) {
    blockQuitSignals();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto cmd = parseCommandLine(args);
    // A search only reads the store, beside a running recorder: the
    // single-instance guard is not for it, and a bad search command line is
    // reported even while the recorder runs.
    const bool search = cmd ? cmd->search.has_value() : asksForSearch(args);
    // A second instance leaves at once, whatever its command line says,
    // after showing the first one's window where it can reach it.
    if (!search && !acquireSingleInstance()) {
        showRunningInstance();
        return 0;
    }

    if (!cmd) {
        reportStartupFailure(fmt::format("{}\n\n{}", shortenedMessage(cmd.error().msg), usageText()));
        return exitBadCommandLine;
    }
    if (cmd->help) {
        reportStartupInfo(usageText());
        return 0;
    }
    if (search) return runSearchCommand(*cmd, stdout, stderr);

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
    if (auto claimed = claimLogFile(outputDir); !claimed) {
        reportStartupFailure(failureLine("log oeffnen", claimed.error()));
        return exitFailure;
    }
    if (auto opened = openDB(outputDir); !opened) {
        reportStartupFailure(failureLine("datenbank oeffnen", opened.error()));
        return exitFailure;
    }
    // Without a usable place for the guard elsewhere, a lock file in the
    // output folder keeps a second instance off the store.
    const std::string guardProblem = singleInstanceProblem();
    if (!guardProblem.empty() && !acquireSingleInstanceIn(outputDir)) {
        closeDB();
        showRunningInstance();
        return 0;
    }
    openLogOrSayWhy(outputDir);
    if (!guardProblem.empty()) logAdd("Einzelinstanz-Sperre: %s - Sperre im Ausgabeordner", guardProblem);
    setTrayWindow(openMainWindow, showMainWindow, requestMainWindowRedraw);
    serveShowRequests(showMainWindow);
    startRetentionTask();
    startIntegrityCheck();

    const int status = runUntilQuit();
    // Other threads may still be running: leave without static destructors
    // that could pull shared state from under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
