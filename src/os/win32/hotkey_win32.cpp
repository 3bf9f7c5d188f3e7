// The global hotkey on Windows: RegisterHotKey for a message-only window of
// the listener thread, so WM_HOTKEY lands in that thread's queue. (Wine's
// server crashes on a press of a hotkey registered without a window by a
// thread that has none; with the window Windows behaves the same.)
#include <windows.h>

#include <memory>
#include <thread>
#include <type_traits>

#include "core/logview.h"
#include "os/winapi.h"

namespace {

constexpr int hotkeyId = 1;
constexpr UINT hotkeyModifiers = MOD_CONTROL | MOD_SHIFT;  // no MOD_NOREPEAT: auto-repeat toggles again
constexpr UINT keyR = 0x52;

// Registration, message retrieval and unregistration stay on this one
// thread: the hotkey message goes to the registering thread's queue.
void listenForHotkey(Chan<Signal>& hotkeyCh) {
    std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&DestroyWindow)> window(
        CreateWindowExW(0, L"STATIC", L"Mervane hotkey", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
        DestroyWindow);
    if (!window || !RegisterHotKey(window.get(), hotkeyId, hotkeyModifiers, keyR)) {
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
    UnregisterHotKey(window.get(), hotkeyId);
}

}  // namespace

void startHotkeyListener(Chan<Signal>& hotkeyCh) {
    std::thread([&hotkeyCh] { listenForHotkey(hotkeyCh); }).detach();
}
