#pragma once
// The panel's side of the tray protocol, for tests: a StatusNotifierWatcher
// that records the items registering with it, and a client that reads an
// item's properties and menu and clicks its entries.
#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

struct MenuRowView {
    std::int32_t id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
    bool enabled = true;
    bool operator==(const MenuRowView&) const = default;
};

struct PixmapView {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> argb;
    // A, R, G, B of pixel (x, y), y counted from the top.
    std::array<unsigned char, 4> at(int x, int y) const;
};

class SniPeer {
public:
    // Connects to the bus and takes the watcher's name.
    static Result<std::unique_ptr<SniPeer>> start(const std::string& busAddress);
    ~SniPeer();
    SniPeer(const SniPeer&) = delete;
    SniPeer& operator=(const SniPeer&) = delete;

    // The service names items registered, oldest first.
    std::vector<std::string> registered() const;
    // How often a signal of this name came from an item or menu.
    int signalCount(const std::string& name) const;
    bool hasOwner(const std::string& busName);

    // Client calls against the item registered as `service`.
    Result<std::string> tooltipTitle(const std::string& service);
    Result<PixmapView> iconPixmap(const std::string& service);
    Result<std::string> menuPath(const std::string& service);
    Result<bool> itemIsMenu(const std::string& service);
    // The menu's entries below the root, in order.
    Result<std::vector<MenuRowView>> menu(const std::string& service);
    Status sendEvent(const std::string& service, std::int32_t id, const std::string& event = "clicked");
    // A left click on the icon.
    Status activate(const std::string& service);

private:
    SniPeer() = default;
    Result<GVariant*> call(const std::string& service, const char* path, const char* iface, const char* method,
                           GVariant* args, const char* replyType);
    Result<GVariant*> itemProperty(const std::string& service, const char* name);

    static void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* call, gpointer self);
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                         gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    GDBusNodeInfo* nodeInfo_ = nullptr;
    std::thread loopThread_;

    mutable std::mutex mu_;
    std::vector<std::string> registered_;
    std::map<std::string, int> signals_;
};
