// The global hotkey on Linux. An X11 session grabs Ctrl+Shift+R on the X
// server (hotkey_x11.cpp). A Wayland compositor lets no program grab keys:
// a grab through XWayland fires only while an XWayland window has the
// focus, and no Debian 12 desktop implements the GlobalShortcuts portal.
// There the program offers the method TogglePause on the session bus, and
// the user binds Ctrl+Shift+R to it in the desktop's keyboard settings.
#include <cstdlib>
#include <string>
#include <thread>

#include "core/logview.h"
#include "os/linux/hotkey_linux.h"
#include "os/linux/recorderbus_linux.h"
#include "os/winapi.h"

namespace {

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

}  // namespace

void startHotkeyListener(Chan<Signal>& hotkeyCh) {
    if (waylandSession()) {
        logAdd("Hotkey unter Wayland ueber die D-Bus-Methode TogglePause von %s", recorderBusName);
        // Exactly what a hotkey press does: a signal unless one is still pending.
        serveRecorderMethod(
            RecorderMethod::TogglePause, [&hotkeyCh] { hotkeyCh.trySend(Signal{}); },
            [](const std::string& reason) { logAdd("Hotkey ueber D-Bus nicht verfuegbar: %v", reason); });
    } else {
        logAdd("Hotkey ueber X11-Tastengriff");
        std::thread([&hotkeyCh] { listenForX11Hotkey(hotkeyCh); }).detach();
    }
}
