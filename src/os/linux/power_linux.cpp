// Battery state from UPower's OnBattery property on the system bus, on a
// connection of its own for each question: asked rarely, and a restarted
// bus or UPower is simply met by the next question.
#include "os/power.h"

#include "os/linux/gdbus_linux.h"

namespace {

constexpr int replyTimeoutMs = 1000;

ConnectionPtr systemBus() {
    GError* raw = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
    ErrorPtr addressError(raw);
    if (!address) return nullptr;
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    raw = nullptr;
    ConnectionPtr conn(g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &raw));
    ErrorPtr connectError(raw);
    g_free(address);
    return conn;
}

}  // namespace

bool onBattery() {
    ConnectionPtr bus = systemBus();
    if (!bus) return false;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.UPower", "OnBattery"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, replyTimeoutMs, nullptr, &raw));
    ErrorPtr callError(raw);
    if (!reply) return false;
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    VariantPtr value(inner);
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}
