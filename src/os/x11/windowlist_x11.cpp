// The visible top-level windows on X11: the window manager's stacking list,
// and for each window its state, place, frame, title and process, all asked
// for at once so that the list costs two round trips however many windows
// there are (a third only for windows without a UTF-8 title, without a
// process of this machine, or of this process). A window's process does not
// change: its program is asked for and read once, while the window is
// listed.
#include <unistd.h>
#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/connectlock.h"
#include "os/linux/ownwindow_linux.h"
#include "os/linux/screenbackend_linux.h"
#include "os/procname.h"
#include "os/x11/compoundtext_x11.h"
#include "os/x11/windowprogram_x11.h"
#include "os/x11/xcbutil_x11.h"

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

constexpr std::uint32_t titleLongs = 1024;  // 4 KiB of title
constexpr std::uint32_t nameLongs = 64;     // host and class names
constexpr std::uint32_t maxWindows = 4096;

std::string_view allPropertyBytes(const xcb_get_property_reply_t* reply) {
    if (!reply) return {};
    auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

std::string_view propertyBytes(const xcb_get_property_reply_t* reply) {
    std::string_view bytes = allPropertyBytes(reply);
    return bytes.substr(0, bytes.find('\0'));
}

std::uint32_t cardinalAt(const xcb_get_property_reply_t* reply, std::size_t index) {
    if (!reply || reply->format != 32 || static_cast<std::size_t>(xcb_get_property_value_length(reply)) < 4 * (index + 1))
        return 0;
    return static_cast<const std::uint32_t*>(xcb_get_property_value(reply))[index];
}

// The requests for one window, sent before any reply is read.
struct WindowRequests {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t netName, frame;
    // Only for a window whose program is not known yet; else not sent.
    xcb_get_property_cookie_t pid, machine;
};

constexpr xcb_get_property_cookie_t notSent{0};

Reply<xcb_get_property_reply_t> awaitIfSent(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return cookie.sequence == notSent.sequence ? nullptr : await(xcb_get_property_reply, c, cookie);
}

// A listed window while its description is put together.
struct Described {
    xcb_window_t id;
    DesktopWindow window;
    std::uint32_t localPid = 0;  // 0: no process of this machine
    bool programKnown = false, hasTitle = false;
};

// What a window's process tells of it, kept while the window is listed.
struct KnownProgram {
    std::string name;
    bool own = false;
};

class WindowLister {
public:
    // A connection to a server that went away (or was restarted) shows as
    // broken only on its next request: then one fresh connection is tried.
    Result<std::vector<DesktopWindow>> list() {
        std::lock_guard lock(mu_);
        for (int attempt = 0;; ++attempt) {
            if (conn_ && xcb_connection_has_error(conn_.get())) conn_.reset();
            if (!conn_) {
                if (auto connected = connect(); !connected) return std::unexpected(connected.error());
            }
            auto windows = topLevelWindows();
            if (windows) {
                auto described = describe(*windows);
                // Replies lost to a broken connection would look like closed
                // windows: never hand on such a list as complete.
                if (!xcb_connection_has_error(conn_.get())) return described;
                windows = fail("x-verbindung unterbrochen");
            }
            conn_.reset();
            if (attempt > 0) return std::unexpected(windows.error());
        }
    }

private:
    Status connect() {
        Connection conn = [] {
            std::lock_guard connecting(displayConnectMutex());
            return Connection(xcb_connect(nullptr, nullptr));
        }();
        if (xcb_connection_has_error(conn.get())) return fail("xcb_connect failed");
        const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
                               "_NET_FRAME_EXTENTS", "COMPOUND_TEXT"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(conn.get(), 0, static_cast<std::uint16_t>(std::string_view(names[i]).size()),
                                         names[i]);
        xcb_atom_t* atoms[] = {&clientList_, &netWmName_, &utf8String_, &wmPid_, &frameExtents_, &compoundText_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            auto reply = await(xcb_intern_atom_reply, conn.get(), cookies[i]);
            if (!reply) return fail("xcb_intern_atom failed");
            *atoms[i] = reply->atom;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data->root;
        conn_ = std::move(conn);
        programs_.clear();  // window ids of another server
        return {};
    }

    // The window manager's clients bottom to top; without a window manager
    // that keeps the list, the root's children in the same order.
    Result<std::vector<xcb_window_t>> topLevelWindows() {
        xcb_connection_t* c = conn_.get();
        auto stacking = await(xcb_get_property_reply, c,
                             xcb_get_property(c, 0, root_, clientList_, XCB_ATOM_WINDOW, 0, maxWindows));
        if (stacking && stacking->type == XCB_ATOM_WINDOW && stacking->format == 32) {
            auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(stacking.get()));
            return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(stacking.get()) / 4);
        }
        auto tree = await(xcb_query_tree_reply, c, xcb_query_tree(c, root_));
        if (!tree) return fail("xcb_query_tree failed");
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }

    std::vector<DesktopWindow> describe(const std::vector<xcb_window_t>& windows) {
        xcb_connection_t* c = conn_.get();
        std::vector<WindowRequests> requests;
        requests.reserve(windows.size());
        for (xcb_window_t w : windows) {
            const bool ask = !programs_.contains(w);
            requests.push_back(
                {xcb_get_window_attributes(c, w), xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root_, 0, 0),
                 xcb_get_property(c, 0, w, netWmName_, utf8String_, 0, titleLongs),
                 xcb_get_property(c, 0, w, frameExtents_, XCB_ATOM_CARDINAL, 0, 4),
                 ask ? xcb_get_property(c, 0, w, wmPid_, XCB_ATOM_CARDINAL, 0, 1) : notSent,
                 ask ? xcb_get_property(c, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, nameLongs)
                     : notSent});
        }
        std::vector<Described> shown;
        shown.reserve(windows.size());
        // Every reply is taken, also those of windows left out, so none is
        // left waiting in the connection.
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const WindowRequests& r = requests[i];
            auto attributes = await(xcb_get_window_attributes_reply, c, r.attributes);
            auto geometry = await(xcb_get_geometry_reply, c, r.geometry);
            auto origin = await(xcb_translate_coordinates_reply, c, r.origin);
            auto netName = await(xcb_get_property_reply, c, r.netName);
            auto frame = await(xcb_get_property_reply, c, r.frame);
            auto pid = awaitIfSent(c, r.pid);
            auto machine = awaitIfSent(c, r.machine);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin) continue;
            Described d{windows[i], {}};
            // The frame the window manager draws around it carries the title
            // too, so it counts as part of the window.
            auto extent = [&](std::size_t side) { return static_cast<int>(cardinalAt(frame.get(), side)); };
            int left = extent(0), right = extent(1), top = extent(2), bottom = extent(3);
            d.window.bounds = {origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                               geometry->height + top + bottom};
            d.window.title = std::string(propertyBytes(netName.get()));
            d.hasTitle = !d.window.title.empty();
            if (auto known = programs_.find(d.id); known != programs_.end()) {
                d.window.processName = known->second.name;
                d.window.ownWindow = known->second.own;
                d.programKnown = true;
            } else if (isThisMachine(propertyBytes(machine.get()))) {
                d.localPid = cardinalAt(pid.get(), 0);
            }
            shown.push_back(std::move(d));
        }
        completeLegacyFields(shown);
        return nameProcesses(shown);
    }

    // WM_NAME where there is no UTF-8 title, WM_CLASS where there is no
    // process of this machine (it names the program) or where the process is
    // this one (it tells the main window from others): asked for together,
    // only where needed.
    void completeLegacyFields(std::vector<Described>& shown) {
        xcb_connection_t* c = conn_.get();
        const auto self = static_cast<std::uint32_t>(getpid());
        auto needsClass = [self](const Described& d) { return !d.programKnown && (!d.localPid || d.localPid == self); };
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        cookies.reserve(shown.size());
        for (const Described& d : shown)
            cookies.emplace_back(
                d.hasTitle ? notSent
                           : xcb_get_property(c, 0, d.id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, titleLongs),
                needsClass(d) ? xcb_get_property(c, 0, d.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, nameLongs)
                              : notSent);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            Described& d = shown[i];
            if (!d.hasTitle) d.window.title = legacyTitle(awaitIfSent(c, cookies[i].first).get());
            if (!needsClass(d)) continue;
            std::string className = windowClassName(allPropertyBytes(awaitIfSent(c, cookies[i].second).get()));
            if (d.localPid) d.window.ownWindow = isOwnWindow(d.localPid, className);
            else d.window.processName = std::move(className);
        }
    }

    // The program of each window with a process of this machine, read once
    // per window; windows no longer listed are forgotten.
    std::vector<DesktopWindow> nameProcesses(std::vector<Described>& shown) {
        std::unordered_map<xcb_window_t, KnownProgram> known;
        std::vector<DesktopWindow> out;
        out.reserve(shown.size());
        for (Described& d : shown) {
            if (d.localPid) d.window.processName = programFileName(d.localPid);
            if (d.localPid || d.programKnown) known.emplace(d.id, KnownProgram{d.window.processName, d.window.ownWindow});
            out.push_back(std::move(d.window));
        }
        programs_ = std::move(known);
        return out;
    }

    // WM_NAME decoded by its type.
    std::string legacyTitle(const xcb_get_property_reply_t* wmName) const {
        std::string_view legacy = propertyBytes(wmName);
        if (!wmName) return "";
        if (wmName->type == utf8String_) return std::string(legacy);
        if (wmName->type == compoundText_) return compoundTextToUtf8(legacy);
        return latin1ToUtf8(legacy);
    }

    std::mutex mu_;
    Connection conn_;
    // The program file of each listed window with a process of this machine.
    std::unordered_map<xcb_window_t, KnownProgram> programs_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t clientList_ = XCB_ATOM_NONE, netWmName_ = XCB_ATOM_NONE, utf8String_ = XCB_ATOM_NONE,
               wmPid_ = XCB_ATOM_NONE, frameExtents_ = XCB_ATOM_NONE, compoundText_ = XCB_ATOM_NONE;
};

}  // namespace

Result<std::vector<DesktopWindow>> listX11Windows() {
    static WindowLister lister;
    return lister.list();
}
