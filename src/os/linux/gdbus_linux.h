#pragma once
// Owning handles for GLib/GIO objects and the private session-bus connection
// that the tray and the screen-cast portal each keep for themselves.
#include <gio/gio.h>

#include <memory>

#include "base/error.h"

template <auto Free>
struct GDeleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using ErrorPtr = std::unique_ptr<GError, GDeleter<g_error_free>>;
using ContextPtr = std::unique_ptr<GMainContext, GDeleter<g_main_context_unref>>;
using LoopPtr = std::unique_ptr<GMainLoop, GDeleter<g_main_loop_unref>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GDeleter<g_object_unref>>;
using VariantPtr = std::unique_ptr<GVariant, GDeleter<g_variant_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDeleter<g_dbus_node_info_unref>>;

// A new connection of our own to the session bus named by the environment
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Unlike GLib's own
// lookup this never launches a bus daemon when there is none.
Result<ConnectionPtr> connectSessionBus();
