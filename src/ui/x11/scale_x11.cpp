#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/connectlock.h"
#include "ui/window.h"

namespace ui {

namespace {

// "Xft.dpi:\t144" in the RESOURCE_MANAGER property of the root window.
float dpiFromResources(std::string_view db) {
    constexpr std::string_view key = "Xft.dpi:";
    std::size_t at = 0;
    while ((at = db.find(key, at)) != std::string_view::npos) {
        if (at == 0 || db[at - 1] == '\n') return std::strtof(std::string(db.substr(at + key.size(), 16)).c_str(), nullptr);
        at += key.size();
    }
    return 0;
}

}  // namespace

float displayScale() {
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_lock connecting(displayConnectMutex());
    std::unique_ptr<xcb_connection_t, Disconnect> conn(xcb_connect(nullptr, nullptr));
    connecting.unlock();
    if (xcb_connection_has_error(conn.get())) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    auto cookie = xcb_get_property(conn.get(), 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(conn.get(), cookie, nullptr), &std::free);
    if (!reply) return 1;
    std::string_view db(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        std::size_t(xcb_get_property_value_length(reply.get())));
    float dpi = dpiFromResources(db);
    return dpi >= 48 && dpi <= 480 ? dpi / 96 : 1;
}

float windowScale(SDL_Window*, float openedAt) { return openedAt; }

bool graphicsDevicePresent() {
    std::error_code ec;
    return std::filesystem::exists("/dev/dri", ec);
}

}  // namespace ui
