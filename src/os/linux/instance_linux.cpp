// Reaching the running instance on Linux: its ShowWindow method on the
// session bus.
#include <gio/gio.h>

#include <chrono>
#include <thread>

#include "core/logview.h"
#include "os/instance.h"
#include "os/linux/gdbus_linux.h"
#include "os/linux/recorderbus_linux.h"

namespace {

// The first instance takes its name once its store is open; a start in that
// moment waits this long for it.
constexpr auto nameWait = std::chrono::seconds(3);
constexpr auto nameRetry = std::chrono::milliseconds(100);
constexpr int callTimeoutMs = 5000;

bool nameNotYetOwned(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

bool showRunningInstance() {
    auto conn = connectSessionBus();
    if (!conn) return false;
    const auto deadline = std::chrono::steady_clock::now() + nameWait;
    for (;;) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(conn->get(), recorderBusName, recorderObjectPath,
                                                     recorderInterface, "ShowWindow", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &raw));
        ErrorPtr error(raw);
        if (reply) return true;
        if (!nameNotYetOwned(error.get()) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(nameRetry);
    }
}

void serveShowRequests(std::function<void()> show) {
    serveRecorderMethod(RecorderMethod::ShowWindow, std::move(show), [](const std::string& reason) {
        logAdd("Zweiter Start kann das Hauptfenster nicht zeigen: %v", reason);
    });
}
