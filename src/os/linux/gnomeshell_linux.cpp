// The client of our GNOME Shell extension's window list, and what the capture
// takes from it: the shown windows with their places and the one in front.
#include "os/linux/gnomeshell_linux.h"

#include "base/textfmt.h"
#include "os/linux/desktopentry_linux.h"
#include "os/linux/ownwindow_linux.h"
#include "os/procname.h"

namespace {

// Asked up to twice per tick: a shell that does not answer within this time
// is taken as gone rather than holding up the capture.
constexpr int callTimeoutMs = 500;
constexpr const char* shellBusName = "org.gnome.Shell";

Result<VariantPtr> call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                        const char* method, GVariant* args, const char* replyType) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, dest, path, iface, method, args, G_VARIANT_TYPE(replyType),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail(error ? error->message : method);
    return reply;
}

Result<std::string> uniqueOwnerOf(GDBusConnection* bus, const char* name) {
    auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      g_variant_new("(s)", name), "(s)");
    if (!reply) return fail(std::string(name) + " hat keinen besitzer");
    const char* owner = nullptr;
    g_variant_get(reply->get(), "(&s)", &owner);
    return std::string(owner);
}

// The unique name that serves our window list, if it is the shell's.
Result<std::string> shellOwnedListName(GDBusConnection* bus) {
    auto lister = uniqueOwnerOf(bus, shellWindowsBusName);
    if (!lister) return fail("gnome-shell-erweiterung nicht aktiv");
    auto shell = uniqueOwnerOf(bus, shellBusName);
    if (!shell || *shell != *lister) return fail(std::string(shellWindowsBusName) + " gehoert nicht gnome-shell");
    return *lister;
}

ShellWindow windowOf(GVariant* row) {
    const char *title = nullptr, *wmClass = nullptr, *appId = nullptr;
    ShellWindow w;
    gboolean minimized = FALSE, otherWorkspace = FALSE, focused = FALSE;
    g_variant_get(row, "(&s&s&suiiiibbb)", &title, &wmClass, &appId, &w.pid, &w.frame.x, &w.frame.y,
                  &w.frame.width, &w.frame.height, &minimized, &otherWorkspace, &focused);
    w.title = title;
    w.wmClass = wmClass;
    w.appId = appId;
    w.minimized = minimized;
    w.onOtherWorkspace = otherWorkspace;
    w.focused = focused;
    return w;
}

}  // namespace

std::optional<GnomeShellWindows> GnomeShellWindows::connect() {
    auto bus = connectSessionBus();
    if (!bus) return std::nullopt;
    return GnomeShellWindows(std::move(*bus));
}

Result<std::vector<ShellWindow>> GnomeShellWindows::list() {
    auto owner = shellOwnedListName(bus_.get());
    if (!owner) return std::unexpected(owner.error());
    // Addressed to the unique name just checked, so no program that takes
    // the well-known name in between gets to answer.
    auto reply = call(bus_.get(), owner->c_str(), shellWindowsObjectPath, shellWindowsInterface, "ListWindows",
                      nullptr, "(a(sssuiiiibbb))");
    if (!reply) return fail("fensterliste von gnome-shell: " + reply.error().msg);
    VariantPtr rows(g_variant_get_child_value(reply->get(), 0));
    std::vector<ShellWindow> windows;
    windows.reserve(g_variant_n_children(rows.get()));
    for (gsize i = 0; i < g_variant_n_children(rows.get()); ++i) {
        VariantPtr row(g_variant_get_child_value(rows.get(), i));
        windows.push_back(windowOf(row.get()));
    }
    return windows;
}

std::string GnomeShellWindows::programOf(const ShellWindow& window) {
    if (window.pid != 0)
        if (std::string program = programFileName(window.pid); !program.empty()) return program;
    const std::string& app = window.appId.empty() ? window.wmClass : window.appId;
    auto known = programOfApp_.find(app);
    if (known == programOfApp_.end()) known = programOfApp_.emplace(app, programOfAppId(app)).first;
    return known->second;
}

std::vector<DesktopWindow> shownShellWindows(GnomeShellWindows& shell, const std::vector<ShellWindow>& windows) {
    std::vector<DesktopWindow> shown;
    for (const ShellWindow& w : windows)
        if (!w.minimized && !w.onOtherWorkspace)
            shown.push_back({w.frame, w.title, shell.programOf(w), isOwnWindow(w.pid, w.wmClass)});
    return shown;
}

WindowInfo focusedShellWindow(GnomeShellWindows& shell, const std::vector<ShellWindow>& windows) {
    for (const ShellWindow& w : windows)
        if (w.focused && !isOwnWindow(w.pid, w.wmClass)) return {clipWindowTitle(w.title), shell.programOf(w)};
    return {};
}
