#include "os/linux/gdbus_linux.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return "unix:path=" + socket;
    }
    return std::nullopt;
}

}  // namespace

Result<ConnectionPtr> connectSessionBus() {
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) return fail("keine D-Bus-Sitzung");
    GError* raw = nullptr;
    ConnectionPtr conn(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    if (!conn) return fail(error->message);
    g_dbus_connection_set_exit_on_close(conn.get(), FALSE);
    return conn;
}
