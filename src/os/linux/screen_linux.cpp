// Picks the screen back-end: the Wayland desktop portal when the session is a
// Wayland one that offers it, else X11 (which also serves XWayland when the
// portal is missing).
#include "core/logview.h"
#include "os/linux/screenbackend_linux.h"

std::unique_ptr<Screen> makeScreen(const std::string& stateDir) {
    if (waylandPortalReachable()) {
        logAdd("Bildschirmaufnahme ueber das Wayland-Portal");
        return makeWaylandBackend(stateDir);
    }
    return makeX11Backend();
}
