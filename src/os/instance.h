#pragma once
// The running instance as a later start reaches it: a second start asks the
// first to show its main window instead of starting again. One implementation
// per platform (os/linux/instance_linux.cpp, os/win32/instance_win32.cpp).
#include <functional>

// Asks the running instance of this user's session to show its main window.
// False when it could not be reached (no session bus, or nobody answered).
bool showRunningInstance();

// From now on each request of a later start runs `show`, on a thread of the
// back-end's. Returns at once; a failure to serve goes to the activity log.
void serveShowRequests(std::function<void()> show);
