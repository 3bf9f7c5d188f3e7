#include "ui/window.h"

namespace ui {

float displayScale() {
    float dpi = 0;
    if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) != 0 || dpi <= 0) return 1;
    return dpi / 96;
}

bool graphicsDevicePresent() { return true; }

}  // namespace ui
