#pragma once
// Kept free of other headers: the X11 implementation includes Xlib, whose
// macros clash with ordinary names.

namespace ui {

// Keeps the windowing system's protocol errors from ending the program.
void survivePlatformErrors();

}  // namespace ui
