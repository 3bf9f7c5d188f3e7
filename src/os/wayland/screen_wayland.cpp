// The Wayland screen back-end: monitors and frames come from the desktop
// portal's screen cast; the session is opened on first use and opened
// again after the portal or PipeWire ended it. Idle time and the windows
// come from the compositor itself, where it offers them, and on GNOME from
// our shell extension.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/textfmt.h"
#include "core/logview.h"
#include "os/linux/gnomeshell_linux.h"
#include "os/linux/mutteridle_linux.h"
#include "os/linux/ownwindow_linux.h"
#include "os/linux/screenbackend_linux.h"
#include "os/wayland/desktop_wayland.h"
#include "os/wayland/pipewire_wayland.h"
#include "os/wayland/portal_wayland.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* tokenFileName = "screencast_token";
// A stream's first frame follows its start within a second or two.
constexpr std::chrono::milliseconds firstFrameWait = 3s;
// Covers any desktop, however its monitors are placed, without overflowing
// when its edges are added up.
constexpr ScreenRect wholeDesktop{-(1 << 28), -(1 << 28), 1 << 29, 1 << 29};

class WaylandBackend final : public Screen {
public:
    WaylandBackend(std::string stateDir, std::chrono::milliseconds idleThreshold)
        : tokenPath_(std::move(stateDir) + "/" + tokenFileName),
          idleThreshold_(idleThreshold),
          x11_(makeX11Backend()) {}

    int displayCount() override {
        std::lock_guard lock(mu_);
        return ensureSession() ? static_cast<int>(cast_.session->streams().size()) : 0;
    }

    Result<ScreenRect> displayBounds(int index) override {
        std::lock_guard lock(mu_);
        if (auto ready = ensureSession(); !ready) return std::unexpected(ready.error());
        const auto& streams = cast_.session->streams();
        if (index < 0 || static_cast<std::size_t>(index) >= streams.size())
            return fail("monitor " + std::to_string(index) + " nicht gefunden");
        return streams[static_cast<std::size_t>(index)].bounds;
    }

    // The whole frame of the stream whose bounds are `rect`.
    Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) override {
        std::lock_guard lock(mu_);
        if (auto ready = ensureSession(); !ready) return std::unexpected(ready.error());
        const auto& streams = cast_.session->streams();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const ScreenRect& b = streams[i].bounds;
            if (b.x == rect.x && b.y == rect.y && b.width == rect.width && b.height == rect.height)
                return copyFrame(i, slot);
        }
        return fail("bereich ist kein freigegebener bildschirm");
    }

    // From the compositor's idle notifications, else (GNOME) from Mutter
    // over the session bus. Without either, 0 keeps the idle gate open.
    std::uint32_t idleMs() override {
        std::lock_guard lock(desktopMu_);
        if (WaylandDesktop* desktop = compositor()) {
            if (auto idle = desktop->idleMs()) return *idle;
        }
        if (auto idle = mutterIdleMs()) return *idle;
        std::call_once(idleNoted_, [] { logAdd("Leerlaufzeit unter Wayland nicht verfuegbar, Leerlauf-Pause aus"); });
        return 0;
    }

    // An XWayland window in front is known to the X server, which also
    // gives its process; a native one only to the compositor's window list,
    // which names its application, or to the GNOME shell. The recorder's
    // own window in front gives no title and no program.
    WindowInfo activeWindow() override {
        if (std::getenv("DISPLAY")) {
            WindowInfo x11 = x11_->activeWindow();
            if (!x11.title.empty() || !x11.processName.empty()) return x11;
        }
        std::lock_guard lock(desktopMu_);
        WaylandDesktop* desktop = compositor();
        if (auto toplevel = desktop ? desktop->activeToplevel() : std::nullopt) {
            if (isOwnAppId(toplevel->appId)) return {};
            return {clipWindowTitle(toplevel->title), toplevel->program};
        }
        GnomeShellWindows* shell = gnomeShell();
        if (!shell) return {};
        auto listed = shell->list();
        return listed ? focusedShellWindow(*shell, *listed) : WindowInfo{};
    }

    // The wlroots compositor names its windows, the XWayland ones too, but
    // does not say where they are: an excluded one may be anywhere, so each
    // stands for the whole desktop. The recorder's own window (known by its
    // app id alone: the list gives no process) does so only while it is in
    // front, surely on screen: sway minimizes no window, and one left open on
    // another workspace would otherwise black out every frame. GNOME's
    // shell, through our extension, also gives each window's place. Without
    // either, an error: nothing may go unchecked into the store.
    Result<std::vector<DesktopWindow>> windows() override {
        std::lock_guard lock(desktopMu_);
        if (WaylandDesktop* desktop = compositor())
            if (auto toplevels = desktop->shownToplevels()) {
                auto active = desktop->activeToplevel();
                const bool ownInFront = active && isOwnAppId(active->appId);
                std::vector<DesktopWindow> windows;
                for (const ToplevelInfo& toplevel : *toplevels)
                    windows.push_back({wholeDesktop, toplevel.title, toplevel.program,
                                       ownInFront && isOwnAppId(toplevel.appId)});
                return windows;
            }
        GnomeShellWindows* shell = gnomeShell();
        if (!shell) return fail("der compositor nennt seine fenster nicht");
        auto listed = shell->list();
        if (!listed) return fail("der compositor nennt seine fenster nicht: " + listed.error().msg);
        return shownShellWindows(*shell, *listed);
    }

    bool shareRefused() override { return refused_; }
    void askShareAgain() override { refused_ = false; }

private:
    // After a refusal the portal is not asked again, so its dialog does not
    // come back every tick.
    Status ensureSession() {
        if (cast_.frames && cast_.frames->healthy()) return {};
        cast_.frames.reset();
        cast_.session.reset();
        if (refused_) return fail("bildschirmfreigabe abgelehnt", std::make_error_code(std::errc::operation_canceled));
        auto cast = openScreenCast(tokenPath_);
        if (!cast && cast.error().code == std::errc::operation_canceled) refused_ = true;
        if (!cast) return std::unexpected(cast.error());
        cast_ = std::move(*cast);
        return {};
    }

    // The compositor connection, made on first use and again after it
    // broke; nothing without one. Called with desktopMu_ held.
    WaylandDesktop* compositor() {
        if (desktop_ && desktop_->connected()) return desktop_.get();
        desktop_.reset();
        if (auto connected = WaylandDesktop::connect(idleThreshold_)) desktop_ = std::move(*connected);
        return desktop_.get();
    }

    // Mutter is asked for once; a desktop without it is not asked again
    // every tick. Called with desktopMu_ held.
    std::optional<std::uint32_t> mutterIdleMs() {
        if (!mutterAsked_) {
            mutterAsked_ = true;
            mutter_ = MutterIdle::connect();
        }
        return mutter_ ? mutter_->idleMs() : std::nullopt;
    }

    // The session bus, for our shell extension, joined once; the extension
    // itself is asked on every use, as the user may turn it on at any time.
    // Called with desktopMu_ held.
    GnomeShellWindows* gnomeShell() {
        if (!shellAsked_) {
            shellAsked_ = true;
            shell_ = GnomeShellWindows::connect();
        }
        return shell_ ? &*shell_ : nullptr;
    }

    Result<ImageView> copyFrame(std::size_t stream, std::size_t slot) {
        if (slots_.size() <= slot) slots_.resize(slot + 1);
        auto copy = cast_.frames->copyNewest(stream, slots_[slot], firstFrameWait);
        if (!copy && !cast_.frames->healthy()) cast_.frames.reset();
        if (!copy) return std::unexpected(copy.error());
        return copy->view;
    }

    std::mutex mu_;
    std::atomic<bool> refused_ = false;
    std::once_flag idleNoted_;
    std::string tokenPath_;
    std::chrono::milliseconds idleThreshold_;
    std::mutex desktopMu_;
    std::unique_ptr<WaylandDesktop> desktop_;
    bool mutterAsked_ = false;
    std::optional<MutterIdle> mutter_;
    bool shellAsked_ = false;
    std::optional<GnomeShellWindows> shell_;
    std::unique_ptr<Screen> x11_;
    ScreenCast cast_;
    std::vector<std::vector<std::uint8_t>> slots_;
};

}  // namespace

bool waylandPortalReachable() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display && screenCastPortalReachable();
}

std::unique_ptr<Screen> makeWaylandBackend(std::string stateDir, std::chrono::milliseconds idleThreshold) {
    return std::make_unique<WaylandBackend>(std::move(stateDir), idleThreshold);
}
