// The global hotkey on Windows: RegisterHotKey without a window, so the
// system posts WM_HOTKEY to the queue of the registering thread.
#include <windows.h>

#include <thread>

#include "logview.h"
#include "winapi.h"

namespace {

constexpr int hotkeyId = 1;
constexpr UINT hotkeyModifiers = MOD_CONTROL | MOD_SHIFT;  // no MOD_NOREPEAT: auto-repeat toggles again
constexpr UINT keyR = 0x52;

// Registration, message retrieval and unregistration stay on this one
// thread: the hotkey message goes to the registering thread's queue.
void listenForHotkey(Chan<Signal>& hotkeyCh) {
    if (!RegisterHotKey(nullptr, hotkeyId, hotkeyModifiers, keyR)) {
        logAdd("Hotkey Ctrl+Shift+R konnte nicht registriert werden");
        return;
    }
    logAdd("Hotkey Ctrl+Shift+R registriert");
    MSG msg{};
    // 0 is WM_QUIT, -1 an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_HOTKEY && msg.wParam == hotkeyId) hotkeyCh.trySend(Signal{});
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnregisterHotKey(nullptr, hotkeyId);
}

}  // namespace

void startHotkeyListener(Chan<Signal>& hotkeyCh) {
    std::thread([&hotkeyCh] { listenForHotkey(hotkeyCh); }).detach();
}
