// Reaching the running instance on Windows: a named auto-reset event of the
// user's session. The first instance waits on it; a later start sets it.
#include <windows.h>

#include <system_error>
#include <thread>

#include "base/win32/win32error.h"
#include "core/logview.h"
#include "os/instance.h"

namespace {

// Beside the single-instance mutex, in the session's namespace.
const wchar_t* const showEventName = L"Local\\Mervane_ShowWindow_v1";

}  // namespace

bool showRunningInstance() {
    UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, showEventName));
    if (!event) return false;
    // The start the user just made may bring a window to the front; this
    // passes that right on to the running instance.
    AllowSetForegroundWindow(ASFW_ANY);
    return SetEvent(event.get()) != 0;
}

void serveShowRequests(std::function<void()> show) {
    UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, showEventName));
    if (!event) {
        logAdd("Zweiter Start kann das Hauptfenster nicht zeigen: %v",
               std::system_category().message(static_cast<int>(GetLastError())));
        return;
    }
    // The thread and the event last as long as the process.
    std::thread([event = std::move(event), show = std::move(show)] {
        while (WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0) show();
    }).detach();
}
