#pragma once
// A test's own X client: windows of one colour, managed by the window
// manager or not, with a title and this process as their owner.
#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

class XTestClient {
public:
    explicit XTestClient(const std::string& display);
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool ok() const { return xcb_connection_has_error(conn_) == 0; }

    // An unmanaged window painted by the server in one colour (0xRRGGBB).
    xcb_window_t paintArea(int x, int y, int w, int h, std::uint32_t colour);
    // An unmanaged window at (0, 0) showing `rgba` (width x height RGBA
    // pixels, rows packed), drawn into by this client.
    xcb_window_t showPicture(const std::uint8_t* rgba, int width, int height);
    // A mapped window for the window manager, asking to be placed at (x, y),
    // with a UTF-8 title and this process's id.
    xcb_window_t openManagedWindow(int x, int y, int w, int h, std::uint32_t colour, const std::string& title);
    void setTitle(xcb_window_t window, const std::string& title);
    // WM_CLIENT_MACHINE and WM_CLASS ("instance\0class\0"); a managed
    // window starts with this machine's name and "XTestClient".
    void setOrigin(xcb_window_t window, const std::string& machine, const std::string& wmClass);
    void unmap(xcb_window_t window);
    // Moves `window` into `parent` at (x, y), as a window manager frames it.
    void reparent(xcb_window_t window, xcb_window_t parent, int x, int y);
    // Sets the root's stacking list as a window manager keeps it.
    void announceClients(const std::vector<xcb_window_t>& stacking);
    bool isActive(xcb_window_t window);
    // A round trip: every earlier request has been carried out.
    void sync();

private:
    xcb_window_t createWindow(int x, int y, int w, int h, std::uint32_t colour, bool unmanaged);
    xcb_atom_t atom(const char* name);

    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
};
