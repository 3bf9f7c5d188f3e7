#include "os/wayland/desktop_wayland.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "base/fileio.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "os/linux/desktopentry_linux.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

template <auto Destroy>
struct ProxyDeleter {
    template <class T>
    void operator()(T* p) const {
        Destroy(p);
    }
};
template <class T, auto Destroy>
using Proxy = std::unique_ptr<T, ProxyDeleter<Destroy>>;

using DisplayPtr = Proxy<wl_display, wl_display_disconnect>;
using RegistryPtr = Proxy<wl_registry, wl_registry_destroy>;
using SeatPtr = Proxy<wl_seat, wl_seat_destroy>;
using IdleNotifierPtr = Proxy<ext_idle_notifier_v1, ext_idle_notifier_v1_destroy>;
using IdleNotificationPtr = Proxy<ext_idle_notification_v1, ext_idle_notification_v1_destroy>;
using KdeIdlePtr = Proxy<org_kde_kwin_idle, org_kde_kwin_idle_destroy>;
using KdeIdleTimeoutPtr = Proxy<org_kde_kwin_idle_timeout, org_kde_kwin_idle_timeout_release>;
using ToplevelManagerPtr = Proxy<zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy>;
using ToplevelHandlePtr = Proxy<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy>;

// The newest version of each global whose events this client handles.
constexpr std::uint32_t seatVersion = 1, toplevelManagerVersion = 3;

struct ToplevelState {
    bool activated = false;
    bool minimized = false;
};

// One window of the compositor's list: the values of the last "done", and
// those sent since.
struct Toplevel {
    ToplevelHandlePtr handle;
    ToplevelInfo info, pending;
    ToplevelState state, pendingState;
};

ToplevelState toplevelState(const wl_array* states) {
    std::span<const std::uint32_t> values(static_cast<const std::uint32_t*>(states->data),
                                          states->size / sizeof(std::uint32_t));
    auto has = [&](std::uint32_t flag) { return std::ranges::find(values, flag) != values.end(); };
    return {.activated = has(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED),
            .minimized = has(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED)};
}

}  // namespace

// Members are destroyed in reverse order: the display connection last.
struct WaylandDesktop::State {
    explicit State(std::chrono::milliseconds threshold) : idleThreshold(threshold) {}

    std::chrono::milliseconds idleThreshold;
    DisplayPtr display;
    RegistryPtr registry;
    SeatPtr seat;
    IdleNotifierPtr idleNotifier;
    IdleNotificationPtr idleNotification;
    KdeIdlePtr kdeIdle;
    KdeIdleTimeoutPtr kdeIdleTimeout;
    ToplevelManagerPtr toplevelManager;
    // Touched only by the thread that reads the events.
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;
    zwlr_foreign_toplevel_handle_v1* activeHandle = nullptr;

    UniqueFd stopEvents;
    std::thread events;
    std::atomic<bool> broken = false;

    mutable std::mutex mu;
    std::optional<Clock::time_point> lastInput;  // known only while the user is idle
    std::optional<ToplevelInfo> active;
    std::vector<ToplevelInfo> shown;  // the windows that are not minimized

    void bindGlobal(std::uint32_t name, std::string_view interface, std::uint32_t version);
    void watchIdle();
    void idled();
    void resumed();
    void toplevelDone(zwlr_foreign_toplevel_handle_v1* handle);
    void toplevelClosed(zwlr_foreign_toplevel_handle_v1* handle);
    void listShown();
    void readEvents();
};

namespace {

WaylandDesktop::State& stateOf(void* data) { return *static_cast<WaylandDesktop::State*>(data); }

Toplevel& toplevelOf(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    return stateOf(data).toplevels.at(handle);
}

const ext_idle_notification_v1_listener idleNotificationListener = {
    .idled = [](void* data, ext_idle_notification_v1*) { stateOf(data).idled(); },
    .resumed = [](void* data, ext_idle_notification_v1*) { stateOf(data).resumed(); },
};

const org_kde_kwin_idle_timeout_listener kdeIdleTimeoutListener = {
    .idle = [](void* data, org_kde_kwin_idle_timeout*) { stateOf(data).idled(); },
    .resumed = [](void* data, org_kde_kwin_idle_timeout*) { stateOf(data).resumed(); },
};

const zwlr_foreign_toplevel_handle_v1_listener toplevelListener = {
    .title = [](void* data, zwlr_foreign_toplevel_handle_v1* handle,
                const char* title) { toplevelOf(data, handle).pending.title = title; },
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1* handle,
                 const char* appId) { toplevelOf(data, handle).pending.appId = appId; },
    .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state = [](void* data, zwlr_foreign_toplevel_handle_v1* handle,
                wl_array* states) { toplevelOf(data, handle).pendingState = toplevelState(states); },
    .done = [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { stateOf(data).toplevelDone(handle); },
    .closed = [](void* data, zwlr_foreign_toplevel_handle_v1* handle) { stateOf(data).toplevelClosed(handle); },
    .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const zwlr_foreign_toplevel_manager_v1_listener toplevelManagerListener = {
    .toplevel =
        [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
            zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, data);
            stateOf(data).toplevels[handle].handle.reset(handle);
        },
    .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
};

const wl_registry_listener registryListener = {
    .global = [](void* data, wl_registry*, std::uint32_t name, const char* interface,
                 std::uint32_t version) { stateOf(data).bindGlobal(name, interface, version); },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

template <class T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface, std::uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

}  // namespace

void WaylandDesktop::State::bindGlobal(std::uint32_t name, std::string_view interface, std::uint32_t version) {
    if (interface == wl_seat_interface.name && !seat) {
        seat.reset(bind<wl_seat>(registry.get(), name, wl_seat_interface, seatVersion));
    } else if (interface == ext_idle_notifier_v1_interface.name) {
        idleNotifier.reset(bind<ext_idle_notifier_v1>(registry.get(), name, ext_idle_notifier_v1_interface, 1));
    } else if (interface == org_kde_kwin_idle_interface.name) {
        kdeIdle.reset(bind<org_kde_kwin_idle>(registry.get(), name, org_kde_kwin_idle_interface, 1));
    } else if (interface == zwlr_foreign_toplevel_manager_v1_interface.name) {
        toplevelManager.reset(bind<zwlr_foreign_toplevel_manager_v1>(
            registry.get(), name, zwlr_foreign_toplevel_manager_v1_interface,
            std::min(version, toplevelManagerVersion)));
        zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager.get(), &toplevelManagerListener, this);
    }
}

// The standard protocol where the compositor has it, else KDE's older one.
void WaylandDesktop::State::watchIdle() {
    if (!seat) return;
    const auto timeout = static_cast<std::uint32_t>(idleThreshold.count());
    if (idleNotifier) {
        idleNotification.reset(ext_idle_notifier_v1_get_idle_notification(idleNotifier.get(), timeout, seat.get()));
        ext_idle_notification_v1_add_listener(idleNotification.get(), &idleNotificationListener, this);
    } else if (kdeIdle) {
        kdeIdleTimeout.reset(org_kde_kwin_idle_get_idle_timeout(kdeIdle.get(), seat.get(), timeout));
        org_kde_kwin_idle_timeout_add_listener(kdeIdleTimeout.get(), &kdeIdleTimeoutListener, this);
    }
}

// The compositor says so once the threshold has passed since the last input.
void WaylandDesktop::State::idled() {
    std::lock_guard lock(mu);
    lastInput = Clock::now() - idleThreshold;
}

void WaylandDesktop::State::resumed() {
    std::lock_guard lock(mu);
    lastInput.reset();
}

void WaylandDesktop::State::toplevelDone(zwlr_foreign_toplevel_handle_v1* handle) {
    Toplevel& toplevel = toplevels.at(handle);
    // Read from the desktop entry once per application id, here rather than
    // on every capture that asks for the window.
    if (toplevel.pending.appId != toplevel.info.appId) toplevel.pending.program = programOfAppId(toplevel.pending.appId);
    toplevel.info = toplevel.pending;
    toplevel.state = toplevel.pendingState;
    listShown();
    std::lock_guard lock(mu);
    if (toplevel.state.activated) {
        activeHandle = handle;
        active = toplevel.info;
    } else if (activeHandle == handle) {
        activeHandle = nullptr;
        active.reset();
    }
}

void WaylandDesktop::State::toplevelClosed(zwlr_foreign_toplevel_handle_v1* handle) {
    {
        std::lock_guard lock(mu);
        if (activeHandle == handle) {
            activeHandle = nullptr;
            active.reset();
        }
    }
    toplevels.erase(handle);
    listShown();
}

// Publishes the windows of the list that the user may see.
void WaylandDesktop::State::listShown() {
    std::vector<ToplevelInfo> windows;
    for (const auto& [handle, toplevel] : toplevels)
        if (!toplevel.state.minimized) windows.push_back(toplevel.info);
    std::lock_guard lock(mu);
    shown = std::move(windows);
}

// Dispatches events until told to stop or the connection fails. Reading
// through prepare_read lets the wait include the stop signal.
void WaylandDesktop::State::readEvents() {
    wl_display* d = display.get();
    for (;;) {
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        if (wl_display_flush(d) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(d);
            break;
        }
        pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {stopEvents.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(d);
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            wl_display_cancel_read(d);
            return;
        }
        if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) break;
    }
    broken = true;
}

Result<std::unique_ptr<WaylandDesktop>> WaylandDesktop::connect(std::chrono::milliseconds idleThreshold) {
    auto state = std::make_unique<State>(idleThreshold);
    state->display.reset(wl_display_connect(nullptr));
    if (!state->display) return fail("wayland-verbindung fehlgeschlagen");
    state->registry.reset(wl_display_get_registry(state->display.get()));
    wl_registry_add_listener(state->registry.get(), &registryListener, state.get());
    // The first round trip announces the globals, the second brings the
    // windows that exist and their state.
    if (wl_display_roundtrip(state->display.get()) < 0) return fail("wayland-verbindung abgebrochen");
    state->watchIdle();
    if (wl_display_roundtrip(state->display.get()) < 0) return fail("wayland-verbindung abgebrochen");
    state->stopEvents = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!state->stopEvents) return fail("eventfd fehlgeschlagen");
    state->events = std::thread([s = state.get()] { s->readEvents(); });
    return std::unique_ptr<WaylandDesktop>(new WaylandDesktop(std::move(state)));
}

WaylandDesktop::WaylandDesktop(std::unique_ptr<State> state) : state_(std::move(state)) {}

WaylandDesktop::~WaylandDesktop() {
    // An eventfd write fails only on overflow, which one write cannot cause.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->stopEvents.get(), &one, sizeof one);
    state_->events.join();
}

std::optional<std::uint32_t> WaylandDesktop::idleMs() const {
    if (!state_->idleNotification && !state_->kdeIdleTimeout) return std::nullopt;
    std::lock_guard lock(state_->mu);
    if (!state_->lastInput) return 0u;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *state_->lastInput).count();
    return static_cast<std::uint32_t>(ms);
}

std::optional<ToplevelInfo> WaylandDesktop::activeToplevel() const {
    std::lock_guard lock(state_->mu);
    return state_->active;
}

std::optional<std::vector<ToplevelInfo>> WaylandDesktop::shownToplevels() const {
    if (!state_->toplevelManager) return std::nullopt;
    std::lock_guard lock(state_->mu);
    return state_->shown;
}

bool WaylandDesktop::connected() const { return !state_->broken; }
