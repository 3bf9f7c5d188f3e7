#include <X11/Xlib.h>

#include "platformerrors.h"

namespace ui {

namespace {

// Xlib's default handler ends the process on any protocol error. SDL's X11
// back-end leaves most requests to it, and a window that the window manager
// or the server dropped a moment earlier (a BadWindow on a send or property
// change) must not take the recorder down with it: such errors are ignored.
// A lost connection still goes through Xlib's fatal I/O handler.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

void survivePlatformErrors() { XSetErrorHandler(ignoreXError); }

}  // namespace ui
