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

LinuxScreenBackend& backend() {
    static const std::unique_ptr<LinuxScreenBackend> chosen = []() -> std::unique_ptr<LinuxScreenBackend> {
        if (waylandPortalReachable()) {
            logAdd("Bildschirmaufnahme ueber das Wayland-Portal");
            return makeWaylandBackend(stateDir());
        }
        return makeX11Backend();
    }();
    return *chosen;
}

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
Result<std::vector<DesktopWindow>> listVisibleWindows() { return backend().windows(); }
