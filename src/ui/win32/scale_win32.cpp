// The display scale on Windows: the DPI the system gives a per-monitor aware
// program, per monitor.
#include <windows.h>

#include <SDL_syswm.h>

#include "ui/window.h"

namespace ui {

float displayScale() {
    float dpi = 0;
    if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) != 0 || dpi <= 0) return 1;
    return dpi / 96;
}

float windowScale(SDL_Window* w, float openedAt) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return openedAt;
    const UINT dpi = GetDpiForWindow(info.info.win.window);
    return dpi > 0 ? float(dpi) / USER_DEFAULT_SCREEN_DPI : openedAt;
}

bool graphicsDevicePresent() { return true; }

}  // namespace ui
