#pragma once
// The operating-system calls the program makes. One implementation per
// platform: *_linux.cpp / *_x11.cpp on Linux, *_win32.cpp on Windows.

// True when this process is the only running instance for this user
// session. The guard is held until the process ends.
bool acquireSingleInstance();

#include "chan.h"

// Starts a thread that listens for the global hotkey Ctrl+Shift+R for the
// rest of the process and returns at once. Each press puts a signal on
// `hotkeyCh` unless one is still pending there. Registration success or
// failure goes to the activity log.
void startHotkeyListener(Chan<Signal>& hotkeyCh);
