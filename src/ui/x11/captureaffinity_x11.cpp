// X11 and Wayland let no client keep its window out of another's capture:
// the recorder finds its own window in the window list instead.
#include "ui/window.h"

namespace ui {

bool keepOutOfCaptures(SDL_Window*) { return false; }

}  // namespace ui
