#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ui/platformerrors.h"

namespace ui {

namespace {

// Xlib's default handler ends the process on any protocol error. SDL's X11
// back-end leaves most requests to it, and a window that the window manager
// or the server dropped a moment earlier (a BadWindow on a send or property
// change) must not take the recorder down with it: such errors are ignored.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Set once, before any connection can be lost; never destroyed, as threads
// stay in displayLost until the process ends.
std::function<void()>* lostAction = nullptr;
std::atomic<bool> displayGone{false};

// Xlib ends the process as soon as this returns. Any thread that touches
// the connection may get here (the window thread, or one that wakes it),
// so the action runs on a thread of its own, which cannot be one of those
// parked here, and this one stays until the process ends.
int displayLost(Display*) {
    if (!displayGone.exchange(true)) std::thread(*lostAction).detach();
    for (;;) pause();
}

}  // namespace

void survivePlatformErrors() { XSetErrorHandler(ignoreXError); }

void handleDisplayLoss(std::function<void()> lost) {
    static std::once_flag once;
    std::call_once(once, [&] {
        lostAction = new std::function<void()>(std::move(lost));
        XSetIOErrorHandler(displayLost);
    });
}

}  // namespace ui
