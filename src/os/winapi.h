#pragma once
// The process-level operating-system calls: one instance per session, the
// requests to end the program and the global hotkey. One implementation per
// platform (os/linux with os/x11, os/win32).
#include <string>

#include "base/chan.h"

// True when this process is the only running instance for this user
// session. The guard is held until the process ends.
bool acquireSingleInstance();
// Why acquireSingleInstance found no usable place for its guard; empty when
// it had one.
std::string singleInstanceProblem();
// The guard as a lock file in `dir` instead: false when another instance
// holds it.
bool acquireSingleInstanceIn(const std::string& dir);

// Keeps the requests to end the program (SIGINT, SIGTERM at log-off) from
// ending it on the spot. Call it on the main thread before any other thread
// starts, so every thread inherits the setting.
void blockQuitSignals();

// Blocks until such a request arrives.
void waitForQuitSignal();

// Starts a thread that listens for the global hotkey Ctrl+Shift+R for the
// rest of the process and returns at once. Each press puts a signal on
// `hotkeyCh` unless one is still pending there. Registration success or
// failure goes to the activity log.
void startHotkeyListener(Chan<Signal>& hotkeyCh);
