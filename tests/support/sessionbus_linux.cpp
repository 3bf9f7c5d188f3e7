#include "support/sessionbus_linux.h"

#include <gio/gio.h>

#include <cstdlib>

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

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}
