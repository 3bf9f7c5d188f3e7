#pragma once
// The operating-system calls the program makes. One implementation per
// platform: *_linux.cpp / *_x11.cpp on Linux, *_win32.cpp on Windows.

// True when this process is the only running instance for this user
// session. The guard is held until the process ends.
bool acquireSingleInstance();
