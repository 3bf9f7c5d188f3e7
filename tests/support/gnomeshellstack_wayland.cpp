// The GNOME Shell desktop of the test stack: the shell itself, headless,
// with a private bus of its own standing in for the system bus, and our
// extension installed for the stack's user and (unless told otherwise)
// enabled before the start.
#include <chrono>
#include <thread>

#include "os/linux/gdbus_linux.h"
#include "support/sessionbus_linux.h"
#include "support/waylandstack_wayland.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* extensionUuid = "mervane@mervane.org";
constexpr auto shellStartTimeout = 30s;

}  // namespace

// The shell asks the system bus for logins, accounts and the network and
// goes on without answers; without a system bus at all it does not start.
Status WaylandStack::startSystemBus() {
    auto daemon = spawnWithEnv({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + systemBusAddress()},
                               stackEnv());
    if (!daemon) return std::unexpected(daemon.error());
    processes_.push_back(std::move(*daemon));
    if (!testutil::waitFor([&] { return busNameOwned(systemBusAddress(), "org.freedesktop.DBus"); }, 20s))
        return fail("system-bus startet nicht");
    return {};
}

// As a user installs it: a copy of the extension's folder in their data
// folder, and its uuid in the shell's list of enabled extensions.
Status WaylandStack::installExtension() const {
    const fs::path source = fs::path(MERVANE_SOURCE_DIR) / "packaging/gnome-shell" / extensionUuid;
    const fs::path target = home_ / ".local/share/gnome-shell/extensions" / extensionUuid;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::copy(source, target, fs::copy_options::recursive, error);
    if (error) return fail("erweiterung kopieren: " + error.message());
    if (!options_.extensionOn) return {};
    return run({"gsettings", "set", "org.gnome.shell", "enabled-extensions",
                std::string("['") + extensionUuid + "']"});
}

Status WaylandStack::startGnomeShell() {
    if (auto bus = startSystemBus(); !bus) return bus;
    if (auto installed = installExtension(); !installed) return installed;
    const std::string monitor = std::to_string(1280 * options_.shellScale) + "x" + std::to_string(720 * options_.shellScale);
    // The extension's name comes last, once the shell has loaded it; without
    // it, the shell's own name does (its extensions may load a moment later).
    const char* readyName = options_.extensionOn ? "org.mervane.Shell" : "org.gnome.Shell";
    if (auto started = startHeadlessGnome("gnome-shell", monitor, readyName, shellStartTimeout); !started)
        return started;
    return options_.shellScale == 1 ? Status{} : applyShellScale();
}

namespace {

Result<VariantPtr> callDisplayConfig(GDBusConnection* bus, const char* method, GVariant* args) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                                 "org.gnome.Mutter.DisplayConfig", method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail(std::string(method) + ": " + error->message);
    return reply;
}

// The text at `path` (child indices) inside `value`.
std::string textAt(GVariant* value, std::initializer_list<gsize> path) {
    VariantPtr node(g_variant_ref(value));
    for (gsize index : path) node.reset(g_variant_get_child_value(node.get(), index));
    return g_variant_get_string(node.get(), nullptr);
}

}  // namespace

// As the display settings do it: the one monitor, in its one mode, at the
// new scale, for this session only.
Status WaylandStack::applyShellScale() const {
    // Mutter may take its name after the shell has loaded the extensions.
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), "org.gnome.Mutter.DisplayConfig"); }, 20s))
        return fail("keine anzeige-einstellungen");
    ConnectionPtr bus = connectToBus(busAddress());
    if (!bus) return fail("kein bus");
    auto state = callDisplayConfig(bus.get(), "GetCurrentState", nullptr);
    if (!state) return std::unexpected(state.error());
    VariantPtr serialValue(g_variant_get_child_value(state->get(), 0));
    const guint32 serial = g_variant_get_uint32(serialValue.get());
    // monitors[0]: ((connector, …), [(mode id, …)], …)
    const std::string connector = textAt(state->get(), {1, 0, 0, 0});
    const std::string mode = textAt(state->get(), {1, 0, 1, 0, 0});
    constexpr guint32 temporary = 1;
    GVariant* args = g_variant_new_parsed("(%u, %u, [(0, 0, %d, uint32 0, true, [(%s, %s, @a{sv} {})])], @a{sv} {})",
                                          serial, temporary, double(options_.shellScale), connector.c_str(), mode.c_str());
    if (auto applied = callDisplayConfig(bus.get(), "ApplyMonitorsConfig", args); !applied)
        return std::unexpected(applied.error());
    return {};
}

// The shell takes screenshots only for the desktop's own tools, which it
// knows by the bus names they hold; this connection takes one of them.
Status WaylandStack::shellScreenshot(const fs::path& png) const {
    ConnectionPtr bus = connectToBus(busAddress());
    if (!bus) return fail("kein bus");
    GError* raw = nullptr;
    VariantPtr owned(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "RequestName",
                                                 g_variant_new("(su)", "org.gnome.Screenshot", 0u),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    ErrorPtr nameError(raw);
    if (!owned) return fail("org.gnome.Screenshot: " + std::string(nameError->message));
    // The shell learns of the new owner from the bus's signal.
    std::this_thread::sleep_for(500ms);
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
        "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, png.c_str()), G_VARIANT_TYPE("(bs)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail("screenshot: " + std::string(error->message));
    gboolean done = FALSE;
    g_variant_get(reply.get(), "(b&s)", &done, nullptr);
    if (!done) return fail("screenshot misslungen");
    return {};
}
