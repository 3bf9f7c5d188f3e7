#include "ui/platformerrors.h"

namespace ui {

// Win32 reports window errors as return values; nothing ends the process.
void survivePlatformErrors() {}

// A window's connection to the desktop cannot be lost on Windows.
void handleDisplayLoss(std::function<void()>) {}

}  // namespace ui
