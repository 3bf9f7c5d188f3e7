// The recorder's menu on the session bus, for our GNOME Shell extension's
// top-bar item. The session bus admits only this user's connections, who
// may open, export and quit their own recorder: no further check is needed.
#include "os/linux/desktopmenu_linux.h"

#include <cstring>
#include <mutex>

#include "os/desktopmenu.h"
#include "os/linux/gdbus_linux.h"

namespace {

// The main window's views are numbered 0 to 4.
constexpr guint32 viewCount = 5;

constexpr const char* introspection =
    "<node><interface name='org.mervane.Recorder.Menu'>"
    "<method name='GetStatus'><arg name='text' type='s' direction='out'/>"
    "<arg name='paused' type='b' direction='out'/></method>"
    "<method name='OpenView'><arg name='view' type='u' direction='in'/></method>"
    "<method name='TogglePause'/>"
    "<method name='ExportZip'/>"
    "<method name='Quit'/>"
    "</interface></node>";

struct OfferedMenu {
    std::mutex mu;
    DesktopMenu menu;
};

OfferedMenu& offered() {
    static OfferedMenu* menu = new OfferedMenu;  // served until the process ends
    return *menu;
}

DesktopMenu currentMenu() {
    std::lock_guard lock(offered().mu);
    return offered().menu;
}

void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
              GDBusMethodInvocation* invocation, gpointer) {
    const DesktopMenu menu = currentMenu();
    if (!menu.status) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "noch nicht bereit");
        return;
    }
    if (std::strcmp(method, "GetStatus") == 0) {
        const DesktopMenuStatus status = menu.status();
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(sb)", status.text.c_str(), gboolean(status.paused)));
        return;
    }
    if (std::strcmp(method, "OpenView") == 0) {
        guint32 view = 0;
        g_variant_get(args, "(u)", &view);
        if (view >= viewCount) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "keine solche ansicht");
            return;
        }
        menu.openView(static_cast<int>(view));
    } else if (std::strcmp(method, "TogglePause") == 0) {
        menu.togglePause();
    } else if (std::strcmp(method, "ExportZip") == 0) {
        menu.exportAll();
    } else {
        menu.quit();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

void offerDesktopMenu(DesktopMenu menu) {
    std::lock_guard lock(offered().mu);
    offered().menu = std::move(menu);
}

guint registerDesktopMenu(GDBusConnection* conn, const char* path) {
    static NodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection, nullptr));
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    return g_dbus_connection_register_object(conn, path, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
}
