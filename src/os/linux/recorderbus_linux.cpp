// One connection to the session bus, its own thread and main loop, and the
// well-known name: whoever owns the name is the running recorder.
#include "os/linux/recorderbus_linux.h"

#include <gio/gio.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "os/linux/gdbus_linux.h"

namespace {

constexpr std::array<const char*, 2> methodNames = {"TogglePause", "ShowWindow"};

std::string introspectionXml() {
    std::string xml = std::string("<node><interface name='") + recorderInterface + "'>";
    for (const char* name : methodNames) xml += std::string("<method name='") + name + "'/>";
    return xml + "</interface></node>";
}

class RecorderService {
public:
    void serve(RecorderMethod method, std::function<void()> handler,
               std::function<void(const std::string&)> onUnavailable) {
        std::optional<std::string> failed;
        {
            std::lock_guard lock(mu_);
            handlers_[std::size_t(method)] = std::move(handler);
            failed = failure_;
            if (!failed) {
                listeners_.push_back(onUnavailable);
                if (!std::exchange(started_, true)) std::thread([this] { run(); }).detach();
            }
        }
        if (failed) onUnavailable(*failed);
    }

private:
    void run();
    void fail(const std::string& reason) {
        std::vector<std::function<void(const std::string&)>> listeners;
        {
            std::lock_guard lock(mu_);
            failure_ = reason;
            listeners.swap(listeners_);
        }
        for (const auto& listener : listeners) listener(reason);
    }
    std::function<void()> handler(const gchar* method) {
        std::lock_guard lock(mu_);
        for (std::size_t i = 0; i < methodNames.size(); ++i) {
            if (std::strcmp(method, methodNames[i]) == 0) return handlers_[i];
        }
        return {};
    }

    // The session bus admits only connections of the user it belongs to (the
    // bus daemon's rule for a session bus), so every caller is this user, who
    // may pause and show their own recorder: no further check is needed.
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self) {
        std::function<void()> handler = static_cast<RecorderService*>(self)->handler(method);
        if (!handler) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "in dieser Sitzung nicht angeboten");
            return;
        }
        handler();
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    struct Running {
        RecorderService* service;
        GDBusConnection* conn;
        GMainLoop* loop;
    };

    // Another program holds the name, or the bus went away (the session
    // ends, which needs no word).
    static void onNameLost(GDBusConnection*, const gchar*, gpointer data) {
        auto* running = static_cast<Running*>(data);
        if (!g_dbus_connection_is_closed(running->conn))
            running->service->fail(std::string("Name ") + recorderBusName + " belegt");
        g_main_loop_quit(running->loop);
    }

    std::mutex mu_;
    std::array<std::function<void()>, methodNames.size()> handlers_;
    std::vector<std::function<void(const std::string&)>> listeners_;
    std::optional<std::string> failure_;
    bool started_ = false;
};

void RecorderService::run() {
    auto conn = connectSessionBus();
    if (!conn) {
        fail(conn.error().msg);
        return;
    }
    ContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    LoopPtr loop(g_main_loop_new(context.get(), FALSE));
    NodeInfoPtr node(g_dbus_node_info_new_for_xml(introspectionXml().c_str(), nullptr));
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(conn->get(), recorderObjectPath, node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
    Running running{this, conn->get(), loop.get()};
    guint name = g_bus_own_name_on_connection(conn->get(), recorderBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              nullptr, onNameLost, &running, nullptr);
    g_main_loop_run(loop.get());
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(conn->get(), object);
    g_main_context_pop_thread_default(context.get());
}

// Lives as long as the process: its thread may serve until the end.
RecorderService& recorderService() {
    static RecorderService* service = new RecorderService;
    return *service;
}

}  // namespace

void serveRecorderMethod(RecorderMethod method, std::function<void()> handler,
                         std::function<void(const std::string& reason)> onUnavailable) {
    recorderService().serve(method, std::move(handler), std::move(onUnavailable));
}
