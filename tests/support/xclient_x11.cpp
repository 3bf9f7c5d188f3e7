#include "support/xclient_x11.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

XTestClient::XTestClient(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
}

XTestClient::~XTestClient() { xcb_disconnect(conn_); }

xcb_window_t XTestClient::paintArea(int x, int y, int w, int h, std::uint32_t colour) {
    xcb_window_t window = createWindow(x, y, w, h, colour, true);
    xcb_map_window(conn_, window);
    sync();
    return window;
}

xcb_window_t XTestClient::openManagedWindow(int x, int y, int w, int h, std::uint32_t colour,
                                            const std::string& title) {
    xcb_window_t window = createWindow(x, y, w, h, colour, false);
    setTitle(window, title);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // As toolkits set them beside the process id.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    setOrigin(window, host, std::string("xtestclient\0XTestClient\0", 24));
    // WM_NORMAL_HINTS with "user specified position": the window manager
    // keeps the place asked for instead of choosing one.
    std::uint32_t hints[18] = {1u /* USPosition */, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
    xcb_map_window(conn_, window);
    sync();
    return window;
}

void XTestClient::setOrigin(xcb_window_t window, const std::string& machine, const std::string& wmClass) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(machine.size()), machine.data());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    sync();
}

void XTestClient::setTitle(xcb_window_t window, const std::string& title) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    sync();
}

void XTestClient::unmap(xcb_window_t window) {
    xcb_unmap_window(conn_, window);
    sync();
}

void XTestClient::reparent(xcb_window_t window, xcb_window_t parent, int x, int y) {
    xcb_reparent_window(conn_, window, parent, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    sync();
}

void XTestClient::announceClients(const std::vector<xcb_window_t>& stacking) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(stacking.size()), stacking.data());
    sync();
}

bool XTestClient::isActive(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, screen_->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    bool active = reply && xcb_get_property_value_length(reply) == 4 &&
                  *static_cast<xcb_window_t*>(xcb_get_property_value(reply)) == window;
    std::free(reply);
    return active;
}

xcb_window_t XTestClient::showPicture(const std::uint8_t* rgba, int width, int height) {
    xcb_window_t window = createWindow(0, 0, width, height, 0, true);
    xcb_map_window(conn_, window);
    sync();
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, window, 0, nullptr);
    // Strips well inside the core protocol's request size; the server's
    // 24-bit visual takes BGRX bytes.
    constexpr int stripRows = 16;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(width) * stripRows * 4);
    for (int y0 = 0; y0 < height; y0 += stripRows) {
        int rows = std::min(stripRows, height - y0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * rows; ++i) {
            const std::uint8_t* p = rgba + (static_cast<std::size_t>(y0) * width + i) * 4;
            strip[i * 4] = p[2], strip[i * 4 + 1] = p[1], strip[i * 4 + 2] = p[0], strip[i * 4 + 3] = 0;
        }
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, screen_->root_depth,
                      static_cast<std::uint32_t>(width * rows * 4), strip.data());
    }
    xcb_free_gc(conn_, gc);
    sync();
    return window;
}

void XTestClient::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

xcb_window_t XTestClient::createWindow(int x, int y, int w, int h, std::uint32_t colour, bool unmanaged) {
    xcb_window_t window = xcb_generate_id(conn_);
    std::uint32_t values[] = {colour, unmanaged ? 1u : 0u};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    return window;
}

xcb_atom_t XTestClient::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}
