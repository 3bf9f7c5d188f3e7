// Screen, idle time and foreground window on X11, over one xcb connection
// that is opened on first use and opened again after the server went away.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/screensaver.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/connectlock.h"
#include "base/textfmt.h"
#include "os/linux/ownwindow_linux.h"
#include "os/linux/screenbackend_linux.h"
#include "os/procname.h"
#include "os/x11/compoundtext_x11.h"
#include "os/x11/windowprogram_x11.h"
#include "os/x11/xcbutil_x11.h"

namespace {

// Shared: a capture segment keeps its connection open, so a frame taken just
// before the server went away stays readable until its slot is reused.
using Connection = std::shared_ptr<xcb_connection_t>;

// A System V shared-memory segment attached to this process and to the X
// server, reused for every capture into its slot.
class ShmSegment {
public:
    static Result<std::unique_ptr<ShmSegment>> create(const Connection& conn, std::size_t size) {
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return fail("shmget failed");
        void* addr = shmat(id, nullptr, SHM_RDONLY);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return fail("shmat failed");
        }
        auto segment = std::unique_ptr<ShmSegment>(new ShmSegment(conn, static_cast<std::uint8_t*>(addr), size));
        segment->seg_ = xcb_generate_id(conn.get());
        Reply<xcb_generic_error_t> error(
            xcb_request_check(conn.get(), xcb_shm_attach_checked(conn.get(), segment->seg_, id, 0)));
        // Once both sides are attached the id can go: the segment then lives
        // exactly as long as the attachments.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            segment->seg_ = 0;
            return fail("xcb_shm_attach failed");
        }
        return segment;
    }
    ~ShmSegment() {
        if (seg_) xcb_shm_detach(conn_.get(), seg_);
        shmdt(addr_);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    const Connection& connection() const { return conn_; }
    xcb_shm_seg_t id() const { return seg_; }
    const std::uint8_t* data() const { return addr_; }
    std::size_t size() const { return size_; }

private:
    ShmSegment(Connection conn, std::uint8_t* addr, std::size_t size)
        : conn_(std::move(conn)), addr_(addr), size_(size) {}
    Connection conn_;
    xcb_shm_seg_t seg_ = 0;
    std::uint8_t* addr_;
    std::size_t size_;
};

// Where one monitor's frames land between ticks.
struct CaptureSlot {
    std::unique_ptr<ShmSegment> shm;
    std::vector<std::uint8_t> copy;  // used without MIT-SHM
};

xcb_atom_t internAtom(xcb_connection_t* conn, std::string_view name) {
    auto reply = await(xcb_intern_atom_reply, conn,
                       xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

class XDisplay {
public:
    static Result<std::unique_ptr<XDisplay>> connect() {
        Connection conn;
        {
            std::lock_guard lock(displayConnectMutex());
            conn = Connection(xcb_connect(nullptr, nullptr), xcb_disconnect);
        }
        if (xcb_connection_has_error(conn.get())) return fail("xcb_connect failed");
        return std::unique_ptr<XDisplay>(new XDisplay(std::move(conn)));
    }

    bool broken() const { return xcb_connection_has_error(conn_.get()) != 0; }

    // Nothing here listens to events; errors of requests without a reply
    // (a failed detach, say) would otherwise collect in the queue.
    void discardEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn()))
            std::free(event);
    }

    std::vector<ScreenRect> monitors() {
        if (!hasRandrMonitors_) return {rootRect()};
        auto reply = await(xcb_randr_get_monitors_reply, conn(), xcb_randr_get_monitors(conn(), root(), 1));
        if (!reply) return {};
        std::vector<ScreenRect> out;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
            out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
        return out;
    }

    Result<ImageView> capture(CaptureSlot& slot, const ScreenRect& rect) {
        if (!pixelLayoutOk_) return fail("bildformat des bildschirms nicht unterstuetzt");
        if (rect.width <= 0 || rect.height <= 0) return fail("leerer bereich");
        std::size_t bytes = static_cast<std::size_t>(rect.width) * rect.height * 4;
        if (hasShm_ && prepareShm(slot, bytes)) return captureShm(*slot.shm, rect);
        return captureCopy(slot.copy, rect);
    }

    std::uint32_t idleMs() {
        if (!hasScreensaver_) return 0;
        auto reply = await(xcb_screensaver_query_info_reply, conn(), xcb_screensaver_query_info(conn(), root()));
        return reply ? reply->ms_since_user_input : 0;
    }

    // The recorder's own main window in front gives no title and no
    // program: time spent in it belongs to no other program either.
    WindowInfo activeWindow() {
        WindowInfo info;
        auto active = property(root(), atoms_.activeWindow, XCB_ATOM_WINDOW, 1);
        if (!active || xcb_get_property_value_length(active.get()) < 4) return info;
        xcb_window_t window = *static_cast<xcb_window_t*>(xcb_get_property_value(active.get()));
        if (window == XCB_WINDOW_NONE) return info;
        const std::uint32_t pid = localPid(window);
        if (pid == static_cast<std::uint32_t>(getpid()) && isOwnWindow(pid, className(window))) return info;
        info.title = clipWindowTitle(title(window));
        info.processName = pid ? programFileName(pid) : className(window);
        return info;
    }

private:
    explicit XDisplay(Connection connection) : conn_(std::move(connection)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
        pixelLayoutOk_ = checkPixelLayout();
        hasShm_ = hasExtension(&xcb_shm_id);
        hasScreensaver_ = hasExtension(&xcb_screensaver_id);
        hasRandrMonitors_ = randrHasMonitors();
        atoms_ = {internAtom(conn(), "_NET_ACTIVE_WINDOW"), internAtom(conn(), "_NET_WM_NAME"),
                  internAtom(conn(), "_NET_WM_PID"), internAtom(conn(), "UTF8_STRING"),
                  internAtom(conn(), "COMPOUND_TEXT")};
    }

    xcb_connection_t* conn() const { return conn_.get(); }
    xcb_window_t root() const { return screen_->root; }
    ScreenRect rootRect() const { return {0, 0, screen_->width_in_pixels, screen_->height_in_pixels}; }

    bool hasExtension(xcb_extension_t* ext) {
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(conn(), ext);
        return reply && reply->present;
    }

    bool randrHasMonitors() {
        if (!hasExtension(&xcb_randr_id)) return false;
        auto v = await(xcb_randr_query_version_reply, conn(), xcb_randr_query_version(conn(), 1, 5));
        return v && (v->major_version > 1 || v->minor_version >= 5);
    }

    // Frames are handed on as 4-byte BGRX pixels: the root must be a 24-bit
    // true-colour visual stored in 32 bits, least significant byte first.
    bool checkPixelLayout() {
        const xcb_setup_t* setup = xcb_get_setup(conn());
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen_->root_depth != 24) return false;
        bool bits32 = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == 24) bits32 = it.data->bits_per_pixel == 32;
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen_->root_visual)
                    return bits32 && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                           v.data->blue_mask == 0xFF;
        return false;
    }

    // A segment of at least `bytes` for the slot, attached on this
    // connection. Shared memory can be advertised and still be unusable (a
    // remote server, a server in another IPC namespace, a small shmmax):
    // then this connection captures without it from now on.
    bool prepareShm(CaptureSlot& slot, std::size_t bytes) {
        if (slot.shm && slot.shm->size() >= bytes && slot.shm->connection() == conn_) return true;
        slot.shm.reset();
        auto segment = ShmSegment::create(conn_, bytes);
        if (!segment) {
            hasShm_ = false;
            return false;
        }
        slot.shm = std::move(*segment);
        return true;
    }

    Result<ImageView> captureShm(const ShmSegment& shm, const ScreenRect& r) {
        auto cookie = xcb_shm_get_image(conn(), root(), static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                        static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm.id(), 0);
        auto reply = await(xcb_shm_get_image_reply, conn(), cookie);
        if (!reply) return fail("xcb_shm_get_image failed");
        return ImageView{shm.data(), r.width, r.height, static_cast<std::size_t>(r.width) * 4, PixelOrder::BGRA};
    }

    Result<ImageView> captureCopy(std::vector<std::uint8_t>& buffer, const ScreenRect& r) {
        auto cookie = xcb_get_image(conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<std::int16_t>(r.x),
                                    static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                                    static_cast<std::uint16_t>(r.height), ~0u);
        auto reply = await(xcb_get_image_reply, conn(), cookie);
        std::size_t bytes = static_cast<std::size_t>(r.width) * r.height * 4;
        if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes)
            return fail("xcb_get_image failed");
        buffer.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + bytes);
        return ImageView{buffer.data(), r.width, r.height, static_cast<std::size_t>(r.width) * 4, PixelOrder::BGRA};
    }

    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longs) {
        if (name == XCB_ATOM_NONE) return nullptr;
        return await(xcb_get_property_reply, conn(), xcb_get_property(conn(), 0, window, name, type, 0, longs));
    }

    // The window's process where the window runs on this machine, else 0.
    std::uint32_t localPid(xcb_window_t window) {
        constexpr std::uint32_t nameLongs = 64;
        auto machine = property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, nameLongs);
        if (!machine || !isThisMachine(valueText(machine.get()))) return 0;
        auto pid = property(window, atoms_.wmPid, XCB_ATOM_CARDINAL, 1);
        if (!pid || xcb_get_property_value_length(pid.get()) < 4) return 0;
        return *static_cast<std::uint32_t*>(xcb_get_property_value(pid.get()));
    }

    std::string className(xcb_window_t window) {
        constexpr std::uint32_t nameLongs = 64;
        auto wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, nameLongs);
        if (!wmClass) return "";
        const char* data = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        return windowClassName({data, static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get()))});
    }

    // _NET_WM_NAME in UTF-8, else WM_NAME decoded by its type.
    std::string title(xcb_window_t window) {
        constexpr std::uint32_t titleLongs = 1024;  // 4 KiB: more than 511 UTF-16 units can take
        auto utf8 = property(window, atoms_.wmName, atoms_.utf8String, titleLongs);
        if (utf8 && xcb_get_property_value_length(utf8.get()) > 0) return valueText(utf8.get());
        auto legacy = property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, titleLongs);
        if (!legacy) return "";
        std::string text = valueText(legacy.get());
        if (legacy->type == atoms_.utf8String) return text;
        if (legacy->type == atoms_.compoundText) return compoundTextToUtf8(text);
        return latin1ToUtf8(text);  // STRING, and the safe reading of anything else
    }

    static std::string valueText(xcb_get_property_reply_t* reply) {
        const char* data = static_cast<const char*>(xcb_get_property_value(reply));
        std::string text(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        return text.substr(0, text.find('\0'));
    }

    struct Atoms {
        xcb_atom_t activeWindow = XCB_ATOM_NONE, wmName = XCB_ATOM_NONE, wmPid = XCB_ATOM_NONE,
                   utf8String = XCB_ATOM_NONE, compoundText = XCB_ATOM_NONE;
    };

    Connection conn_;
    xcb_screen_t* screen_ = nullptr;
    bool pixelLayoutOk_ = false, hasShm_ = false, hasScreensaver_ = false, hasRandrMonitors_ = false;
    Atoms atoms_;
};

// The process's one display connection; a lost server is noticed on the
// next call, which then connects anew. Capture slots outlive connections.
class DisplayHolder {
public:
    // Runs f on the connected display; without one, gives f's error or an
    // empty value. A connection found broken by f (a server that went away or
    // was restarted since the last call) is replaced and f tried once more.
    template <class F>
    auto with(F&& f) -> std::invoke_result_t<F, XDisplay&> {
        using R = std::invoke_result_t<F, XDisplay&>;
        std::lock_guard lock(mu_);
        for (int attempt = 0;; ++attempt) {
            if (display_ && display_->broken()) display_.reset();
            if (!display_) {
                auto connected = XDisplay::connect();
                if (!connected) {
                    if constexpr (std::is_constructible_v<R, std::unexpected<Error>>)
                        return std::unexpected(connected.error());
                    else return R{};
                }
                display_ = std::move(*connected);
            }
            display_->discardEvents();
            R result = f(*display_);
            if (!display_->broken() || attempt > 0) return result;
        }
    }

    CaptureSlot& slot(std::size_t index) {
        if (slots_.size() <= index) slots_.resize(index + 1);
        return slots_[index];
    }

private:
    std::mutex mu_;
    std::unique_ptr<XDisplay> display_;
    std::vector<CaptureSlot> slots_;  // only touched under mu_, inside with()
};

DisplayHolder& displayHolder() {
    static DisplayHolder holder;
    return holder;
}

// The X11 screen back-end: every call goes through the process's one
// display connection.
class X11Backend final : public Screen {
public:
    int displayCount() override {
        return static_cast<int>(displayHolder().with([](XDisplay& d) { return d.monitors(); }).size());
    }

    Result<ScreenRect> displayBounds(int index) override {
        return displayHolder().with([index](XDisplay& d) -> Result<ScreenRect> {
            auto monitors = d.monitors();
            if (index < 0 || static_cast<std::size_t>(index) >= monitors.size())
                return fail("monitor " + std::to_string(index) + " nicht gefunden");
            return monitors[static_cast<std::size_t>(index)];
        });
    }

    Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) override {
        DisplayHolder& holder = displayHolder();
        return holder.with([&](XDisplay& d) { return d.capture(holder.slot(slot), rect); });
    }

    std::uint32_t idleMs() override {
        return displayHolder().with([](XDisplay& d) { return d.idleMs(); });
    }

    WindowInfo activeWindow() override {
        return displayHolder().with([](XDisplay& d) { return d.activeWindow(); });
    }

    Result<std::vector<DesktopWindow>> windows() override { return listX11Windows(); }
};

}  // namespace

std::unique_ptr<Screen> makeX11Backend() { return std::make_unique<X11Backend>(); }
