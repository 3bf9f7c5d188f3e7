// The global hotkey on Linux. An X11 session grabs Ctrl+Shift+R on the X
// server (hotkey_x11.cpp). A Wayland compositor lets no program grab keys:
// a grab through XWayland fires only while an XWayland window has the
// focus, and no Debian 12 desktop implements the GlobalShortcuts portal.
// There the program offers the method TogglePause on the session bus, and
// the user binds Ctrl+Shift+R to it in the desktop's keyboard settings.
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/logview.h"
#include "os/linux/desktopmenu_linux.h"
#include "os/linux/gdbus_linux.h"
#include "os/linux/hotkey_linux.h"
#include "os/winapi.h"

namespace {

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

// Exactly what a hotkey press does: a signal unless one is still pending.
// The session bus admits only connections of the user it belongs to (the
// bus daemon's rule for a session bus), so every caller is this user, who
// may pause their own recording: no further check is needed.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
              GDBusMethodInvocation* invocation, gpointer hotkeyCh) {
    static_cast<Chan<Signal>*>(hotkeyCh)->trySend(Signal{});
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

struct ToggleService {
    GDBusConnection* conn;
    GMainLoop* loop;
};

// Another program holds the name, or the bus went away (the session ends).
void onNameLost(GDBusConnection*, const gchar*, gpointer data) {
    auto* service = static_cast<ToggleService*>(data);
    if (!g_dbus_connection_is_closed(service->conn))
        logAdd("Hotkey ueber D-Bus nicht verfuegbar: Name %s belegt", toggleBusName);
    g_main_loop_quit(service->loop);
}

// Serves TogglePause on a bus connection and main loop of its own until
// the name is lost.
void serveTogglePause(Chan<Signal>& hotkeyCh) {
    auto conn = connectSessionBus();
    if (!conn) {
        logAdd("Hotkey ueber D-Bus nicht verfuegbar: %v", conn.error());
        return;
    }
    ContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    LoopPtr loop(g_main_loop_new(context.get(), FALSE));
    const std::string introspection =
        std::string("<node><interface name='") + toggleInterface + "'><method name='TogglePause'/></interface></node>";
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr));
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(conn->get(), toggleObjectPath, node->interfaces[0], &vtable,
                                                     &hotkeyCh, nullptr, nullptr);
    guint menu = registerDesktopMenu(conn->get(), toggleObjectPath);
    ToggleService service{conn->get(), loop.get()};
    guint name = g_bus_own_name_on_connection(conn->get(), toggleBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              nullptr, onNameLost, &service, nullptr);
    g_main_loop_run(loop.get());
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(conn->get(), menu);
    g_dbus_connection_unregister_object(conn->get(), object);
    g_main_context_pop_thread_default(context.get());
}

}  // namespace

void startHotkeyListener(Chan<Signal>& hotkeyCh) {
    if (waylandSession()) {
        logAdd("Hotkey unter Wayland ueber die D-Bus-Methode TogglePause von %s", toggleBusName);
        std::thread([&hotkeyCh] { serveTogglePause(hotkeyCh); }).detach();
    } else {
        logAdd("Hotkey ueber X11-Tastengriff");
        std::thread([&hotkeyCh] { listenForX11Hotkey(hotkeyCh); }).detach();
    }
}
