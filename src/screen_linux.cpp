// Picks the screen back-end once per process, on first use: the Wayland
// desktop portal when the session is a Wayland one that offers it, else X11
// (which also serves XWayland when the portal is missing).
#include <mutex>
#include <string>

#include "logview.h"
#include "screenbackend_linux.h"
#include "winapi.h"

namespace {

std::mutex stateDirMu;
std::string screenStateDir = ".";

std::string stateDir() {
    std::lock_guard lock(stateDirMu);
    return screenStateDir;
}

struct ChosenBackend {
    std::unique_ptr<ScreenBackend> backend;
    bool wayland = false;
};

const ChosenBackend& chosen() {
    static const ChosenBackend choice = []() -> ChosenBackend {
        if (waylandPortalReachable()) {
            logAdd("Bildschirmaufnahme ueber das Wayland-Portal");
            return {makeWaylandBackend(stateDir()), true};
        }
        return {makeX11Backend(), false};
    }();
    return choice;
}

ScreenBackend& backend() { return *chosen().backend; }

}  // namespace

void setScreenStateDir(const std::string& dir) {
    std::lock_guard lock(stateDirMu);
    screenStateDir = dir;
}

int getDisplayCount() { return backend().displayCount(); }
Result<ScreenRect> getDisplayBounds(int index) { return backend().displayBounds(index); }
Result<ImageView> captureScreenRect(std::size_t slot, const ScreenRect& rect) { return backend().capture(slot, rect); }
std::uint32_t getIdleMs() { return backend().idleMs(); }
WindowInfo getActiveWindowInfo() { return backend().activeWindow(); }

// Under Wayland the X server knows only the XWayland windows: handing on
// that part of the desktop as the whole would let an excluded native window
// into a stored frame.
Result<std::vector<DesktopWindow>> listVisibleWindows() {
    if (chosen().wayland) return fail("unter wayland nicht verfuegbar");
    return listX11Windows();
}
