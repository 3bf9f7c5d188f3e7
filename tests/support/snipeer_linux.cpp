#include "support/snipeer_linux.h"

#include <cstring>

namespace {

constexpr const char* watcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 </interface>
</node>)xml";

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* itemPath = "/StatusNotifierItem";

std::unexpected<Error> gfail(GError* error) {
    std::string msg = error ? error->message : "unbekannter Fehler";
    if (error) g_error_free(error);
    return fail(msg);
}

}  // namespace

std::array<unsigned char, 4> PixmapView::at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return {argb[i], argb[i + 1], argb[i + 2], argb[i + 3]};
}

Result<std::unique_ptr<SniPeer>> SniPeer::start(const std::string& busAddress) {
    std::unique_ptr<SniPeer> peer(new SniPeer);
    peer->context_ = g_main_context_new();
    peer->loop_ = g_main_loop_new(peer->context_, FALSE);
    // Handlers and signal callbacks run in the peer's own context.
    g_main_context_push_thread_default(peer->context_);
    GError* error = nullptr;
    peer->conn_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (peer->conn_) {
        g_dbus_connection_set_exit_on_close(peer->conn_, FALSE);
        peer->nodeInfo_ = g_dbus_node_info_new_for_xml(watcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
        g_dbus_connection_register_object(peer->conn_, "/StatusNotifierWatcher", peer->nodeInfo_->interfaces[0],
                                          &vtable, peer.get(), nullptr, nullptr);
        g_dbus_connection_signal_subscribe(peer->conn_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, peer.get(), nullptr);
    }
    g_main_context_pop_thread_default(peer->context_);
    if (!peer->conn_) return gfail(error);
    peer->loopThread_ = std::thread([p = peer.get()] {
        g_main_context_push_thread_default(p->context_);
        g_main_loop_run(p->loop_);
        g_main_context_pop_thread_default(p->context_);
    });

    GVariant* reply = g_dbus_connection_call_sync(
        peer->conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (!reply) return gfail(error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return fail("watcher-name belegt");
    return peer;
}

SniPeer::~SniPeer() {
    if (loopThread_.joinable()) {
        g_main_loop_quit(loop_);
        loopThread_.join();
    }
    if (conn_) {
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
    }
    if (nodeInfo_) g_dbus_node_info_unref(nodeInfo_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void SniPeer::onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        auto* peer = static_cast<SniPeer*>(self);
        std::lock_guard lock(peer->mu_);
        // A path instead of a name means "the sender, at this path".
        peer->registered_.emplace_back(service[0] == '/' ? sender : service);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

void SniPeer::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                       gpointer self) {
    auto* peer = static_cast<SniPeer*>(self);
    std::lock_guard lock(peer->mu_);
    ++peer->signals_[name];
}

std::vector<std::string> SniPeer::registered() const {
    std::lock_guard lock(mu_);
    return registered_;
}

int SniPeer::signalCount(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = signals_.find(name);
    return it == signals_.end() ? 0 : it->second;
}

bool SniPeer::hasOwner(const std::string& busName) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", busName.c_str()), "(b)");
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(*reply, "(b)", &owned);
    g_variant_unref(*reply);
    return owned;
}

Result<GVariant*> SniPeer::call(const std::string& service, const char* path, const char* iface, const char* method,
                                GVariant* args, const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, service.c_str(), path, iface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    if (!reply) return gfail(error);
    return reply;
}

Result<GVariant*> SniPeer::itemProperty(const std::string& service, const char* name) {
    auto reply = call(service, itemPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", itemInterface, name), "(v)");
    if (!reply) return reply;
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
}

Result<std::string> SniPeer::tooltipTitle(const std::string& service) {
    auto value = itemProperty(service, "ToolTip");
    if (!value) return std::unexpected(value.error());
    const gchar* title = nullptr;
    g_variant_get(*value, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    std::string out = title;
    g_variant_unref(*value);
    return out;
}

Result<PixmapView> SniPeer::iconPixmap(const std::string& service) {
    auto value = itemProperty(service, "IconPixmap");
    if (!value) return std::unexpected(value.error());
    PixmapView out;
    if (g_variant_n_children(*value) > 0) {
        GVariant* first = g_variant_get_child_value(*value, 0);
        GVariant* bytes = nullptr;
        g_variant_get(first, "(ii@ay)", &out.width, &out.height, &bytes);
        gsize size = 0;
        const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
        out.argb.assign(data, data + size);
        g_variant_unref(bytes);
        g_variant_unref(first);
    }
    g_variant_unref(*value);
    return out;
}

Result<std::string> SniPeer::menuPath(const std::string& service) {
    auto value = itemProperty(service, "Menu");
    if (!value) return std::unexpected(value.error());
    std::string out = g_variant_get_string(*value, nullptr);
    g_variant_unref(*value);
    return out;
}

Result<bool> SniPeer::itemIsMenu(const std::string& service) {
    auto value = itemProperty(service, "ItemIsMenu");
    if (!value) return std::unexpected(value.error());
    const bool out = g_variant_get_boolean(*value);
    g_variant_unref(*value);
    return out;
}

Result<std::vector<MenuRowView>> SniPeer::menu(const std::string& service) {
    auto reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return std::unexpected(reply.error());
    std::vector<MenuRowView> rows;
    GVariant* children = nullptr;
    g_variant_get(*reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* node = g_variant_get_variant(boxed);
        GVariant* props = nullptr;
        MenuRowView row;
        g_variant_get(node, "(i@a{sv}av)", &row.id, &props, nullptr);
        const gchar* text = nullptr;
        row.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
        row.label = g_variant_lookup(props, "label", "&s", &text) ? text : "";
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        row.enabled = enabled;
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(node);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(*reply);
    return rows;
}

Status SniPeer::sendEvent(const std::string& service, std::int32_t id, const std::string& event) {
    auto reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, event.c_str(), g_variant_new_string(""), 0u), "()");
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}

Status SniPeer::activate(const std::string& service) {
    auto reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                      g_variant_new("(ii)", 0, 0), "()");
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}
