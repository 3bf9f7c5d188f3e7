#include "support/sessionbus_linux.h"

#include <gio/gio.h>

#include <cstdlib>

#include "os/linux/desktopmenu_linux.h"

using namespace std::chrono_literals;

ConnectionPtr connectToBus(const std::string& address) {
    return ConnectionPtr(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

bool busNameOwned(const std::string& address, const char* name) {
    ConnectionPtr conn = connectToBus(address);
    if (!conn) return false;
    VariantPtr reply(g_dbus_connection_call_sync(conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                 nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
    return owned;
}

Status callTogglePause(const std::string& address) {
    testutil::ProcessOptions opts{{"call", "--session", "--dest", "org.mervane.Recorder", "--object-path",
                                   "/org/mervane/Recorder", "--method", "org.mervane.Recorder.TogglePause"},
                                  {},
                                  {{"DBUS_SESSION_BUS_ADDRESS", address}}};
    auto result = testutil::runProcess("gdbus", opts, 10s);
    if (result.exitCode != 0) return fail("gdbus call: " + result.err);
    return {};
}

Result<DesktopMenuStatus> recorderMenuStatus(const std::string& address) {
    ConnectionPtr bus = connectToBus(address);
    if (!bus) return fail("kein bus");
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.mervane.Recorder", "/org/mervane/Recorder",
                                                 desktopMenuInterface, "GetStatus", nullptr, G_VARIANT_TYPE("(sb)"),
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail(error->message);
    const char* text = nullptr;
    gboolean paused = FALSE;
    g_variant_get(reply.get(), "(&sb)", &text, &paused);
    return DesktopMenuStatus{text, bool(paused)};
}

Result<SessionBus> SessionBus::start() {
    SessionBus bus;
    bus.dir_ = std::make_unique<testutil::TempDir>();
    bus.address_ = "unix:path=" + bus.dir_->file("bus");
    auto daemon = spawnWithEnv({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus.address_}, {});
    if (!daemon) return std::unexpected(daemon.error());
    bus.daemon_ = std::move(*daemon);
    if (!testutil::waitFor([&] { return busNameOwned(bus.address_, "org.freedesktop.DBus"); }, 20s)) return fail("dbus-daemon startet nicht");
    return bus;
}

