#pragma once
// Kept free of other headers: the X11 implementation includes Xlib, whose
// macros clash with ordinary names.
#include <functional>

namespace ui {

// Keeps the windowing system's protocol errors from ending the program.
void survivePlatformErrors();

// From now on, a lost connection to the display calls `lost` (once, on a
// thread of its own) instead of ending the process; every thread that
// meets the lost connection stays put until the process ends, since
// nothing more can be done on it. The first call decides `lost`.
void handleDisplayLoss(std::function<void()> lost);

}  // namespace ui
