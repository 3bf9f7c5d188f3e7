// The tray on Linux desktops: a StatusNotifierItem whose menu is served over
// the dbusmenu protocol, on a private connection to the session bus. Hosts
// (panels) find it through the StatusNotifierWatcher.
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/logview.h"
#include "os/linux/gdbus_linux.h"
#include "os/trayplatform.h"

namespace {

constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* menuPath = "/MenuBar";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
// How long a panel may take to appear after the start before the program
// says there is none.
constexpr guint hostWaitMs = 3000;

constexpr const char* introspection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
 </interface>
</node>)xml";

gboolean runOnce(gpointer function) {
    (*static_cast<std::function<void()>*>(function))();
    return G_SOURCE_REMOVE;
}

// 32-bit ARGB in network byte order, rows top-down: the icon form of the
// protocol.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> argb;
};

std::uint32_t readLE(std::span<const unsigned char> bytes, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | bytes[at + i];
    return v;
}

// Turns a 32-bit uncompressed ICO (BGRA rows bottom-up) into a pixmap; an
// icon in any other form gives an empty one.
Pixmap pixmapFromICO(std::span<const unsigned char> ico) {
    constexpr std::size_t directorySize = 22, bitmapHeaderSize = 40;
    if (ico.size() < directorySize) return {};
    const std::size_t bitmap = readLE(ico, 18, 4);
    if (bitmap > ico.size() || ico.size() - bitmap < bitmapHeaderSize) return {};
    const int width = static_cast<int>(readLE(ico, bitmap + 4, 4));
    const int height = static_cast<int>(readLE(ico, bitmap + 8, 4)) / 2;
    const bool plain32 = readLE(ico, bitmap + 14, 2) == 32 && readLE(ico, bitmap + 16, 4) == 0;
    const std::size_t pixels = bitmap + readLE(ico, bitmap, 4);
    if (!plain32 || width <= 0 || height <= 0 || width > 256 || height > 256 || pixels > ico.size() ||
        ico.size() - pixels < std::size_t(width) * height * 4) {
        return {};
    }
    Pixmap out{width, height, std::vector<unsigned char>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = ico.data() + pixels + std::size_t(height - 1 - y) * width * 4;
        unsigned char* dst = out.argb.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[3];
            dst[1] = src[2];
            dst[2] = src[1];
            dst[3] = src[0];
        }
    }
    return out;
}

GVariant* pixmapList(const Pixmap& pixmap) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!pixmap.argb.empty()) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&list);
}

// dbusmenu reads a single underscore as a mnemonic marker.
std::string menuLabel(std::string_view title) {
    std::string out;
    for (char c : title) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

std::vector<std::string> stringList(GVariant* strings) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, strings);
    const gchar* s;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

std::vector<gint32> intList(GVariant* ints) {
    std::vector<gint32> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, ints);
    gint32 v;
    while (g_variant_iter_next(&iter, "i", &v)) out.push_back(v);
    return out;
}

struct MenuEntry {
    std::string title;
    bool separator = false;
    bool enabled = true;
};

class SniTray final : public TrayPlatform, public std::enable_shared_from_this<SniTray> {
public:
    void run(TrayCallbacks callbacks) override;
    void quit() override;
    void setIcon(std::span<const unsigned char> ico) override;
    void setTooltip(std::string_view text) override;
    TrayItem addItem(std::string_view title) override;
    void addSeparator() override;
    void disable(TrayItem item) override;
    void setTitle(TrayItem item, std::string_view title) override;

private:
    Status connect();
    void exportObjects();
    void unexportObjects();
    void emit(const char* path, const char* iface, const char* name, GVariant* params);
    TrayItem appendEntry(MenuEntry entry);
    void entryChanged(TrayItem item, const char* key, GVariant* value);

    // Handlers, called on the tray thread.
    void handleMethod(const gchar* iface, const gchar* method, GVariant* params, GDBusMethodInvocation* call);
    void handleMenuMethod(const gchar* method, GVariant* params, GDBusMethodInvocation* call);
    GVariant* property(const gchar* iface, const gchar* name);
    GVariant* itemProperty(std::string_view name);
    void deliverClick(gint32 id, std::string_view event);
    void registerWithWatcher();
    void watcherVanished();
    void hostWaitOver();
    void startHostWait();

    // Menu model readers; mu_ held.
    bool validEntry(gint32 id) const { return id >= 1 && std::size_t(id) <= entries_.size(); }
    GVariant* entryProperties(gint32 id, const std::vector<std::string>& names) const;
    GVariant* layoutNode(gint32 id, gint32 depth, const std::vector<std::string>& names) const;

    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* call, gpointer self) {
        static_cast<SniTray*>(self)->handleMethod(iface, method, params, call);
    }
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                   const gchar* name, GError**, gpointer self) {
        return static_cast<SniTray*>(self)->property(iface, name);
    }
    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<SniTray*>(self)->registerWithWatcher();
    }
    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<SniTray*>(self)->watcherVanished();
    }
    static void onClosed(GDBusConnection*, gboolean peerVanished, GError*, gpointer self) {
        // The bus went away, which happens when the desktop session ends:
        // end like a quit, and say why.
        if (!peerVanished) return;
        logAdd("D-Bus-Sitzung beendet - Programm wird beendet");
        static_cast<SniTray*>(self)->callbacks_.onQuitRequest();
    }

    // Set by run before any other thread can see this object; constant after.
    TrayCallbacks callbacks_;
    ConnectionPtr conn_;
    // Made with the object, so that a quit can end a run that is only about
    // to start.
    ContextPtr context_{g_main_context_new()};
    LoopPtr loop_{g_main_loop_new(context_.get(), FALSE)};
    NodeInfoPtr nodeInfo_;
    std::vector<guint> registrations_;
    guint watch_ = 0;
    gulong closedHandler_ = 0;
    std::atomic<bool> quitCalled_ = false;
    // Tray thread only: whether a watcher is there, and whether the wait
    // for the first one is over.
    bool hostShown_ = false;
    bool hostWaitOver_ = false;

    mutable std::mutex mu_;
    std::vector<MenuEntry> entries_;  // item id = index + 1; 0 is the root
    std::uint32_t revision_ = 0;
    Pixmap icon_;
    std::string tooltip_;
};

void SniTray::run(TrayCallbacks callbacks) {
    callbacks_ = std::move(callbacks);
    g_main_context_push_thread_default(context_.get());

    if (Status connected = connect(); !connected) {
        // Recording goes on without an icon; a termination signal still ends
        // the program.
        logAdd("Tray nicht verfuegbar: %v", connected.error());
    } else {
        exportObjects();
    }
    startHostWait();

    // The ready callback starts once the loop runs, so that a quit it causes
    // cannot come before the loop and be missed.
    std::jthread ready;
    std::function<void()> startReady = [&] {
        ready = std::jthread([self = shared_from_this()] { self->callbacks_.onReady(self); });
    };
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, runOnce, &startReady, nullptr);
    g_source_attach(idle, context_.get());
    g_source_unref(idle);
    g_main_loop_run(loop_.get());

    // Leaving the bus takes the icon off every panel at once.
    unexportObjects();
    g_main_context_pop_thread_default(context_.get());
}

Status SniTray::connect() {
    auto conn = connectSessionBus();
    if (!conn) return std::unexpected(conn.error());
    conn_ = std::move(*conn);
    return {};
}

void SniTray::exportObjects() {
    nodeInfo_.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
    static const GDBusInterfaceVTable vtable = {onMethod, onGetProperty, nullptr, {}};
    registrations_.push_back(g_dbus_connection_register_object(
        conn_.get(), itemPath, g_dbus_node_info_lookup_interface(nodeInfo_.get(), itemInterface), &vtable, this,
        nullptr, nullptr));
    registrations_.push_back(g_dbus_connection_register_object(
        conn_.get(), menuPath, g_dbus_node_info_lookup_interface(nodeInfo_.get(), menuInterface), &vtable, this,
        nullptr, nullptr));
    closedHandler_ = g_signal_connect(conn_.get(), "closed", G_CALLBACK(onClosed), this);
    // Called again each time a watcher appears, so a restarted panel shows
    // the icon again.
    watch_ = g_bus_watch_name_on_connection(conn_.get(), watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            onWatcherAppeared, onWatcherVanished, this, nullptr);
}

void SniTray::unexportObjects() {
    if (!conn_) return;
    g_bus_unwatch_name(watch_);
    g_signal_handler_disconnect(conn_.get(), closedHandler_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(conn_.get(), id);
    g_dbus_connection_flush_sync(conn_.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
}

void SniTray::startHostWait() {
    GSource* wait = g_timeout_source_new(hostWaitMs);
    g_source_set_callback(
        wait,
        [](gpointer self) {
            static_cast<SniTray*>(self)->hostWaitOver();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(wait, context_.get());
    g_source_unref(wait);
}

void SniTray::hostWaitOver() {
    hostWaitOver_ = true;
    if (!hostShown_ && callbacks_.onHostChanged) callbacks_.onHostChanged(false);
}

// Before the wait is over a missing watcher is no news: the first one may
// still come.
void SniTray::watcherVanished() {
    const bool wasShown = std::exchange(hostShown_, false);
    if (wasShown && hostWaitOver_ && callbacks_.onHostChanged) callbacks_.onHostChanged(false);
}

void SniTray::registerWithWatcher() {
    const bool wasShown = std::exchange(hostShown_, true);
    if (!wasShown && hostWaitOver_ && callbacks_.onHostChanged) callbacks_.onHostChanged(true);
    g_dbus_connection_call(
        conn_.get(), watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(conn_.get())), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* conn, GAsyncResult* result, gpointer) {
            GError* raw = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(conn), result, &raw);
            ErrorPtr error(raw);
            if (reply) g_variant_unref(reply);
            if (error) logAdd("Tray-Anmeldung fehlgeschlagen: %v", error->message);
        },
        nullptr);
}

void SniTray::quit() {
    if (quitCalled_.exchange(true)) return;
    // The run ends first, so the process can end while onExit still waits
    // (for a long statement to finish). Ended from inside the loop, so a
    // run that has not started yet ends as soon as it starts.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_.get(), nullptr);
    g_source_set_priority(stop, G_PRIORITY_HIGH);
    g_source_attach(stop, context_.get());
    g_source_unref(stop);
    if (callbacks_.onExit) callbacks_.onExit();
}

void SniTray::emit(const char* path, const char* iface, const char* name, GVariant* params) {
    if (!conn_) {
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return;
    }
    // Fails only once the connection is closed, when nobody listens.
    g_dbus_connection_emit_signal(conn_.get(), nullptr, path, iface, name, params, nullptr);
}

void SniTray::setIcon(std::span<const unsigned char> ico) {
    Pixmap pixmap = pixmapFromICO(ico);
    {
        std::lock_guard lock(mu_);
        icon_ = std::move(pixmap);
    }
    emit(itemPath, itemInterface, "NewIcon", nullptr);
}

void SniTray::setTooltip(std::string_view text) {
    {
        std::lock_guard lock(mu_);
        tooltip_ = text;
    }
    emit(itemPath, itemInterface, "NewToolTip", nullptr);
}

TrayItem SniTray::appendEntry(MenuEntry entry) {
    TrayItem item;
    std::uint32_t revision;
    {
        std::lock_guard lock(mu_);
        entries_.push_back(std::move(entry));
        item = static_cast<TrayItem>(entries_.size());
        revision = ++revision_;
    }
    emit(menuPath, menuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
    return item;
}

TrayItem SniTray::addItem(std::string_view title) { return appendEntry(MenuEntry{.title = std::string(title)}); }

void SniTray::addSeparator() { appendEntry(MenuEntry{.title = {}, .separator = true}); }

void SniTray::disable(TrayItem item) {
    {
        std::lock_guard lock(mu_);
        if (!validEntry(item)) return;
        entries_[item - 1].enabled = false;
    }
    entryChanged(item, "enabled", g_variant_new_boolean(FALSE));
}

void SniTray::setTitle(TrayItem item, std::string_view title) {
    {
        std::lock_guard lock(mu_);
        if (!validEntry(item)) return;
        entries_[item - 1].title = title;
    }
    entryChanged(item, "label", g_variant_new_string(menuLabel(title).c_str()));
}

void SniTray::entryChanged(TrayItem item, const char* key, GVariant* value) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", key, value);
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", item, g_variant_builder_end(&props));
    emit(menuPath, menuInterface, "ItemsPropertiesUpdated",
         g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                       g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
}

GVariant* SniTray::entryProperties(gint32 id, const std::vector<std::string>& names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
        if (names.empty() || std::ranges::find(names, key) != names.end()) {
            g_variant_builder_add(&props, "{sv}", key, value);
        } else {
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (id == 0) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (const MenuEntry& entry = entries_[id - 1]; entry.separator) {
        add("type", g_variant_new_string("separator"));
    } else {
        add("label", g_variant_new_string(menuLabel(entry.title).c_str()));
        add("enabled", g_variant_new_boolean(entry.enabled));
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
}

GVariant* SniTray::layoutNode(gint32 id, gint32 depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (gint32 child = 1; std::size_t(child) <= entries_.size(); ++child) {
            g_variant_builder_add(&children, "v", layoutNode(child, depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}@av)", id, entryProperties(id, names), g_variant_builder_end(&children));
}

void SniTray::handleMethod(const gchar* iface, const gchar* method, GVariant* params, GDBusMethodInvocation* call) {
    if (std::strcmp(iface, menuInterface) == 0) {
        handleMenuMethod(method, params, call);
        return;
    }
    g_dbus_method_invocation_return_value(call, nullptr);
    // A click on the icon opens the window, so hosts that show no menu
    // (swaybar) still lead somewhere; ContextMenu and the rest: the host
    // opens the menu by itself.
    if (std::strcmp(method, "Activate") == 0 && callbacks_.onActivate) callbacks_.onActivate();
}

void SniTray::handleMenuMethod(const gchar* method, GVariant* params, GDBusMethodInvocation* call) {
    const std::string_view name = method;
    if (name == "GetLayout") {
        gint32 parent, depth;
        GVariant* rawNames;
        g_variant_get(params, "(ii@as)", &parent, &depth, &rawNames);
        const std::vector<std::string> names = stringList(rawNames);
        g_variant_unref(rawNames);
        std::lock_guard lock(mu_);
        if (parent != 0 && !validEntry(parent)) {
            g_dbus_method_invocation_return_dbus_error(call, invalidArgs, "unbekannter Menueeintrag");
            return;
        }
        g_dbus_method_invocation_return_value(call,
                                              g_variant_new("(u@(ia{sv}av))", revision_, layoutNode(parent, depth, names)));
    } else if (name == "GetGroupProperties") {
        GVariant *rawIds, *rawNames;
        g_variant_get(params, "(@ai@as)", &rawIds, &rawNames);
        std::vector<gint32> ids = intList(rawIds);
        const std::vector<std::string> names = stringList(rawNames);
        g_variant_unref(rawIds);
        g_variant_unref(rawNames);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        std::lock_guard lock(mu_);
        if (ids.empty()) {
            for (gint32 id = 1; std::size_t(id) <= entries_.size(); ++id) ids.push_back(id);
        }
        for (gint32 id : ids) {
            if (validEntry(id)) g_variant_builder_add(&result, "(i@a{sv})", id, entryProperties(id, names));
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
    } else if (name == "GetProperty") {
        gint32 id;
        const gchar* key;
        g_variant_get(params, "(i&s)", &id, &key);
        std::lock_guard lock(mu_);
        GVariant* value = nullptr;
        if (validEntry(id)) {
            GVariant* props = entryProperties(id, {key});
            value = g_variant_lookup_value(props, key, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
        }
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(call, invalidArgs, "unbekannte Eigenschaft");
            return;
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(@v)", g_variant_new_variant(value)));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id;
        const gchar* event;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        // Answer first: the click may end the program and close the bus.
        g_dbus_method_invocation_return_value(call, nullptr);
        deliverClick(id, event);
    } else if (name == "EventGroup") {
        GVariantIter* events;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::pair<gint32, std::string>> clicks;
        gint32 id;
        const gchar* event;
        while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            std::lock_guard lock(mu_);
            if (validEntry(id)) {
                clicks.emplace_back(id, event);
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [clicked, name] : clicks) deliverClick(clicked, name);
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else {  // AboutToShowGroup
        g_dbus_method_invocation_return_value(
            call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
}

void SniTray::deliverClick(gint32 id, std::string_view event) {
    if (event != "clicked") return;
    {
        std::lock_guard lock(mu_);
        if (!validEntry(id) || entries_[id - 1].separator || !entries_[id - 1].enabled) return;
    }
    callbacks_.onClick(id);
}

GVariant* SniTray::property(const gchar* iface, const gchar* name) {
    const std::string_view key = name;
    if (std::strcmp(iface, itemInterface) == 0) return itemProperty(key);
    if (key == "Version") return g_variant_new_uint32(3);
    if (key == "TextDirection") return g_variant_new_string("ltr");
    if (key == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

GVariant* SniTray::itemProperty(std::string_view key) {
    if (key == "Category") return g_variant_new_string("ApplicationStatus");
    if (key == "Id") return g_variant_new_string("mervane");
    if (key == "Title") return g_variant_new_string("Mervane");
    if (key == "Status") return g_variant_new_string("Active");
    if (key == "WindowId") return g_variant_new_int32(0);
    // Not only a menu: a left click reaches Activate.
    if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (key == "Menu") return g_variant_new_object_path(menuPath);
    std::lock_guard lock(mu_);
    if (key == "IconPixmap") return pixmapList(icon_);
    if (key == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmapList({}), tooltip_.c_str(), "");
    if (key.ends_with("Pixmap")) return pixmapList({});
    return g_variant_new_string("");  // icon, overlay, attention and movie names, theme path
}

}  // namespace

std::shared_ptr<TrayPlatform> makeTrayPlatform() { return std::make_shared<SniTray>(); }
