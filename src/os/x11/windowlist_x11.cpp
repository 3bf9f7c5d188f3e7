// The visible top-level windows on X11: the window manager's stacking list,
// and for each window its state, the place and size of its frame (the
// decoration the window manager draws around it counts as part of the
// window), its title and process, all asked for at once, so that the list
// costs two round trips however many windows there are, and three requests
// a window. More only for windows new to the list (their frames are found,
// one round trip per level of the window tree), without a UTF-8 title,
// without a process of this machine or of this process. A window's frame and
// process do not change while it is listed: they are found once, a program
// is read once per process.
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
    xcb_get_geometry_cookie_t frameGeometry;
    xcb_get_property_cookie_t netName;
    // Only for a window whose program is not known yet; else not sent.
    xcb_get_property_cookie_t pid, machine;
};

constexpr xcb_get_property_cookie_t notSent{0};

Reply<xcb_get_property_reply_t> awaitIfSent(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return cookie.sequence == notSent.sequence ? nullptr : await(xcb_get_property_reply, c, cookie);
}

// What stays true of a window while it is listed: the frame the window
// manager put it in (the ancestor that is a child of the root; the window
// itself without a window manager) and its process.
struct KnownWindow {
    xcb_window_t frame = XCB_WINDOW_NONE;
    bool programKnown = false;
    std::string program;
    std::uint32_t pid = 0;  // 0: no process of this machine
    bool own = false;
};

// A listed window while its description is put together.
struct Described {
    xcb_window_t id;
    DesktopWindow window;
    bool hasTitle = false;
};

const std::uint32_t thisProcess = static_cast<std::uint32_t>(getpid());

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
                               "COMPOUND_TEXT"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(conn.get(), 0, static_cast<std::uint16_t>(std::string_view(names[i]).size()),
                                         names[i]);
        xcb_atom_t* atoms[] = {&clientList_, &netWmName_, &utf8String_, &wmPid_, &compoundText_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            auto reply = await(xcb_intern_atom_reply, conn.get(), cookies[i]);
            if (!reply) return fail("xcb_intern_atom failed");
            *atoms[i] = reply->atom;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data->root;
        conn_ = std::move(conn);
        windows_.clear();  // window ids of another server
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

    // Each window's frame is one request: its place and size on the root,
    // the decoration included. Frames and processes are found once per
    // window, programs once per process.
    Result<std::vector<DesktopWindow>> describe(const std::vector<xcb_window_t>& windows) {
        xcb_connection_t* c = conn_.get();
        std::unordered_map<xcb_window_t, KnownWindow> known = rememberedWindows(windows);
        std::vector<WindowRequests> requests;
        requests.reserve(windows.size());
        for (xcb_window_t w : windows) {
            const KnownWindow& k = known[w];
            const bool ask = !k.programKnown;
            requests.push_back(
                {xcb_get_window_attributes(c, w), xcb_get_geometry(c, k.frame),
                 xcb_get_property(c, 0, w, netWmName_, utf8String_, 0, titleLongs),
                 ask ? xcb_get_property(c, 0, w, wmPid_, XCB_ATOM_CARDINAL, 0, 1) : notSent,
                 ask ? xcb_get_property(c, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, nameLongs)
                     : notSent});
        }
        std::vector<Described> shown;
        shown.reserve(windows.size());
        bool frameLost = false;
        // Every reply is taken, also those of windows left out, so none is
        // left waiting in the connection.
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const WindowRequests& r = requests[i];
            auto attributes = await(xcb_get_window_attributes_reply, c, r.attributes);
            auto frame = await(xcb_get_geometry_reply, c, r.frameGeometry);
            auto netName = await(xcb_get_property_reply, c, r.netName);
            auto pid = awaitIfSent(c, r.pid);
            auto machine = awaitIfSent(c, r.machine);
            KnownWindow& k = known[windows[i]];
            if (!k.programKnown && isThisMachine(propertyBytes(machine.get()))) k.pid = cardinalAt(pid.get(), 0);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            // A window shown in a frame that is gone was put into a new one:
            // this list cannot say where it is, the next finds it again.
            if (!frame) {
                frameLost = true;
                known.erase(windows[i]);
                continue;
            }
            Described d{windows[i], {}};
            const int border = 2 * frame->border_width;
            d.window.bounds = {frame->x, frame->y, frame->width + border, frame->height + border};
            d.window.title = std::string(propertyBytes(netName.get()));
            d.hasTitle = !d.window.title.empty();
            shown.push_back(std::move(d));
        }
        completeLegacyFields(shown, known);
        nameProcesses(shown, known);
        for (Described& d : shown) {
            const KnownWindow& k = known[d.id];
            d.window.processName = k.program;
            d.window.ownWindow = k.own;
        }
        windows_ = std::move(known);
        if (frameLost) return fail("fensterrahmen gewechselt");
        std::vector<DesktopWindow> out;
        out.reserve(shown.size());
        for (Described& d : shown) out.push_back(std::move(d.window));
        return out;
    }

    // What is known of each window from earlier lists; the frames of the
    // windows new to the list are found here, one level of the tree for all
    // of them at once.
    std::unordered_map<xcb_window_t, KnownWindow> rememberedWindows(const std::vector<xcb_window_t>& windows) {
        xcb_connection_t* c = conn_.get();
        forgetReparented();
        std::unordered_map<xcb_window_t, KnownWindow> known;
        std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;  // window, ancestor reached
        for (xcb_window_t w : windows) {
            auto earlier = windows_.find(w);
            if (earlier != windows_.end()) {
                known.emplace(w, std::move(earlier->second));
                continue;
            }
            // Told before the frame is looked for, so no later move into
            // another frame goes unnoticed.
            const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &events);
            known[w].frame = w;
            climbing.emplace_back(w, w);
        }
        constexpr int deepestFrame = 8;
        for (int level = 0; level < deepestFrame && !climbing.empty(); ++level) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            cookies.reserve(climbing.size());
            for (const auto& [w, ancestor] : climbing) cookies.push_back(xcb_query_tree(c, ancestor));
            std::vector<std::pair<xcb_window_t, xcb_window_t>> higher;
            for (std::size_t i = 0; i < climbing.size(); ++i) {
                auto tree = await(xcb_query_tree_reply, c, cookies[i]);
                if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) continue;
                known[climbing[i].first].frame = tree->parent;
                higher.emplace_back(climbing[i].first, tree->parent);
            }
            climbing = std::move(higher);
        }
        return known;
    }

    // A window put into another frame (a window manager started or
    // restarted) is found anew; the connection's other events (and errors
    // of requests without a reply) are of no use here.
    void forgetReparented() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
            if ((event->response_type & 0x7F) == XCB_REPARENT_NOTIFY)
                windows_.erase(reinterpret_cast<xcb_reparent_notify_event_t*>(event)->window);
            std::free(event);
        }
    }

    // WM_NAME where there is no UTF-8 title, WM_CLASS where there is no
    // process of this machine (it names the program) or where the process is
    // this one (it tells the main window from others): asked for together,
    // only where needed.
    void completeLegacyFields(std::vector<Described>& shown, std::unordered_map<xcb_window_t, KnownWindow>& known) {
        xcb_connection_t* c = conn_.get();
        auto needsClass = [](const KnownWindow& k) { return !k.programKnown && (!k.pid || k.pid == thisProcess); };
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        cookies.reserve(shown.size());
        for (const Described& d : shown)
            cookies.emplace_back(
                d.hasTitle ? notSent
                           : xcb_get_property(c, 0, d.id, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, titleLongs),
                needsClass(known[d.id]) ? xcb_get_property(c, 0, d.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, nameLongs)
                                        : notSent);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            Described& d = shown[i];
            KnownWindow& k = known[d.id];
            if (!d.hasTitle) d.window.title = legacyTitle(awaitIfSent(c, cookies[i].first).get());
            if (!needsClass(k)) continue;
            std::string className = windowClassName(allPropertyBytes(awaitIfSent(c, cookies[i].second).get()));
            if (k.pid) {
                k.own = isOwnWindow(k.pid, className);
            } else {
                k.program = std::move(className);
                k.programKnown = true;
            }
        }
    }

    // The program of each shown window with a process of this machine, read
    // once per process while any of its windows is listed.
    void nameProcesses(const std::vector<Described>& shown, std::unordered_map<xcb_window_t, KnownWindow>& known) {
        std::unordered_map<std::uint32_t, std::string> programs;
        for (const auto& [w, k] : known)
            if (k.programKnown && k.pid) programs.emplace(k.pid, k.program);
        for (const Described& d : shown) {
            KnownWindow& k = known[d.id];
            if (k.programKnown || !k.pid) continue;
            auto named = programs.find(k.pid);
            if (named == programs.end()) named = programs.emplace(k.pid, programFileName(k.pid)).first;
            k.program = named->second;
            k.programKnown = true;
        }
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
    // Each window of the last list.
    std::unordered_map<xcb_window_t, KnownWindow> windows_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t clientList_ = XCB_ATOM_NONE, netWmName_ = XCB_ATOM_NONE, utf8String_ = XCB_ATOM_NONE,
               wmPid_ = XCB_ATOM_NONE, compoundText_ = XCB_ATOM_NONE;
};

}  // namespace

Result<std::vector<DesktopWindow>> listX11Windows() {
    static WindowLister lister;
    return lister.list();
}
