// The shell's own extension interface (org.gnome.Shell.Extensions on the
// shell's bus object), which the desktop's extension tools use too.
#include "os/shellextension.h"

#include <string>

#include "os/linux/gdbus_linux.h"

namespace {

constexpr const char* shellName = "org.gnome.Shell";
constexpr const char* shellPath = "/org/gnome/Shell";
constexpr const char* extensionsInterface = "org.gnome.Shell.Extensions";
constexpr int callTimeoutMs = 500;
// The shell's numbers for an extension's state; every other one is off.
constexpr double extensionEnabled = 1;

Result<VariantPtr> callExtensions(GDBusConnection* bus, const char* method, const char* replyType) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, shellName, shellPath, extensionsInterface, method,
                                                 g_variant_new("(s)", shellExtensionUuid), G_VARIANT_TYPE(replyType),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail(error ? error->message : method);
    return reply;
}

}  // namespace

ShellExtensionState shellExtensionState() {
    auto bus = connectSessionBus();
    if (!bus) return ShellExtensionState::NoShell;
    auto info = callExtensions(bus->get(), "GetExtensionInfo", "(a{sv})");
    if (!info) return ShellExtensionState::NoShell;
    VariantPtr fields(g_variant_get_child_value(info->get(), 0));
    // An extension the shell does not know has no fields at all.
    if (g_variant_n_children(fields.get()) == 0) return ShellExtensionState::NotInstalled;
    double state = 0;
    if (!g_variant_lookup(fields.get(), "state", "d", &state)) return ShellExtensionState::Off;
    return state == extensionEnabled ? ShellExtensionState::On : ShellExtensionState::Off;
}

Status enableShellExtension() {
    auto bus = connectSessionBus();
    if (!bus) return std::unexpected(bus.error());
    auto done = callExtensions(bus->get(), "EnableExtension", "(b)");
    if (!done) return std::unexpected(done.error());
    gboolean enabled = FALSE;
    g_variant_get(done->get(), "(b)", &enabled);
    if (!enabled) return fail("gnome-shell hat die erweiterung nicht eingeschaltet");
    return {};
}
