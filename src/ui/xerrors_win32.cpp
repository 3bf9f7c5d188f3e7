#include "platformerrors.h"

namespace ui {

// Win32 reports window errors as return values; nothing ends the process.
void survivePlatformErrors() {}

}  // namespace ui
