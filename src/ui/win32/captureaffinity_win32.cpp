// Keeping a window out of screen captures on Windows: the display affinity
// that excludes it from capture. Windows before 10 2004 refuse the value.
#include <windows.h>

#include <SDL_syswm.h>

#include "ui/window.h"

namespace ui {

bool keepOutOfCaptures(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return false;
    return SetWindowDisplayAffinity(info.info.win.window, WDA_EXCLUDEFROMCAPTURE) != 0;
}

}  // namespace ui
