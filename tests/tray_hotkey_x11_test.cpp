// The global hotkey on a private X server, pressed with xdotool.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/connectlock.h"
#include "core/logview.h"
#include "os/winapi.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

using namespace std::chrono_literals;

namespace {

const std::string registered = "Hotkey Ctrl+Shift+R registriert";
const std::string refused = "Hotkey Ctrl+Shift+R konnte nicht registriert werden";

int timesLogged(const std::string& msg) {
    int n = 0;
    for (const auto& entry : logEntriesSnapshot()) n += entry.msg == msg;
    return n;
}
bool logged(const std::string& msg) { return timesLogged(msg) > 0; }

bool eventually(const std::function<bool()>& cond) { return testutil::waitFor(cond, 10s); }

// The listener thread lives as long as the process; so does its queue.
Chan<Signal>& listenerQueue() {
    static Chan<Signal> queue;
    return queue;
}

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Another X client: grabs keys and changes the keyboard mapping.
class OtherClient {
public:
    explicit OtherClient(const std::string& display)
        : conn_(xcb_connect(display.c_str(), nullptr), xcb_disconnect),
          root_(xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root) {}

    // Grabs Ctrl+Shift+`code`; false when another client holds it.
    bool grab(xcb_keycode_t code) {
        XReply<xcb_generic_error_t> error(
            xcb_request_check(conn_.get(), xcb_grab_key_checked(conn_.get(), 1, root_,
                                                                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, code,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            std::free);
        return !error;
    }
    void ungrab(xcb_keycode_t code) {
        xcb_ungrab_key(conn_.get(), code, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
        sync();
    }
    // Whether Ctrl+Shift+`code` is free, leaving it free.
    bool canGrab(xcb_keycode_t code) {
        if (!grab(code)) return false;
        ungrab(code);
        return true;
    }

    // The first keycode with the keysym, or with no keysym at all for 0.
    xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_.get());
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        XReply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(conn_.get(),
                                           xcb_get_keyboard_mapping(conn_.get(), setup->min_keycode, count), nullptr),
            std::free);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int perCode = map->keysyms_per_keycode;
        for (int k = 0; k < count; ++k) {
            bool match = sym != 0 ? syms[k * perCode] == sym
                                  : std::all_of(syms + k * perCode, syms + (k + 1) * perCode, [](xcb_keysym_t s) { return s == 0; });
            if (match) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
        }
        return 0;
    }

    // Binds r/R to `code` as well; every client gets a MappingNotify.
    void mapToR(xcb_keycode_t code) {
        const xcb_keysym_t syms[2] = {'r', 'R'};
        xcb_change_keyboard_mapping(conn_.get(), 1, code, 2, syms);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr)); }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> conn_;
    xcb_window_t root_;
};

class Hotkey : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = XvfbServer::start(320, 240);
        ASSERT_TRUE(started) << started.error().msg;
        x.emplace(std::move(*started));
        display.emplace("DISPLAY", x->display().c_str());
        logClear();
    }

    std::optional<XvfbServer> x;
    std::optional<ScopedEnv> display;
    ScopedEnv x11Session{"WAYLAND_DISPLAY", nullptr};
};

}  // namespace

TEST_F(Hotkey, EachPressSignalsWhateverTheLockKeysAndAFullQueueDropsIt) {
    Chan<Signal>& queue = listenerQueue();
    startHotkeyListener(queue);
    ASSERT_TRUE(eventually([] { return logged(registered); }));

    const std::vector<std::vector<std::string>> presses{
        {"xdotool", "key", "ctrl+shift+r"},
        {"xdotool", "key", "Caps_Lock", "ctrl+shift+r", "Caps_Lock"},
        {"xdotool", "key", "Num_Lock", "ctrl+shift+r", "Num_Lock"},
    };
    for (const auto& press : presses) {
        ASSERT_TRUE(x->run(press));
        EXPECT_TRUE(eventually([&] { return queue.tryRecv().has_value(); })) << press[2];
    }

    // Other combinations are not taken.
    ASSERT_TRUE(x->run({"xdotool", "key", "ctrl+r", "shift+r", "r"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(queue.tryRecv());

    // Two presses before anyone takes the first: the second is dropped.
    ASSERT_TRUE(x->run({"xdotool", "key", "ctrl+shift+r", "ctrl+shift+r"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(queue.tryRecv());
    EXPECT_FALSE(queue.tryRecv());
}

TEST_F(Hotkey, CombinationHeldByAnotherProgramIsReportedAndRecordingGoesOn) {
    // Another client grabs Ctrl+Shift+R first.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(nullptr, nullptr), xcb_disconnect);
    ASSERT_FALSE(xcb_connection_has_error(other.get()));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(xcb_key_symbols_alloc(other.get()),
                                                                             xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(syms.get(), 'r'),
                                                               std::free);
    ASSERT_TRUE(codes);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(other.get(), xcb_grab_key_checked(other.get(), 1, root,
                                                            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, codes.get()[0],
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
        std::free);
    ASSERT_FALSE(error);

    startHotkeyListener(listenerQueue());
    EXPECT_TRUE(eventually([] { return logged(refused); }));
    EXPECT_FALSE(logged(registered));
}

TEST(HotkeyWithoutDisplay, ReportsTheFailure) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    logClear();
    startHotkeyListener(listenerQueue());
    EXPECT_TRUE(eventually([] { return logged(refused); }));
}

TEST_F(Hotkey, ConnectsUnderTheProcessWideLock) {
    {
        std::lock_guard connecting(displayConnectMutex());
        startHotkeyListener(listenerQueue());
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(logged(registered));
    }
    EXPECT_TRUE(eventually([] { return logged(registered); }));
}

TEST_F(Hotkey, RegistersAgainAfterTheServerRestarts) {
    Chan<Signal>& queue = listenerQueue();
    startHotkeyListener(queue);
    ASSERT_TRUE(eventually([] { return logged(registered); }));
    std::string name = x->display();
    x.reset();
    auto again = XvfbServer::start(320, 240, name);
    ASSERT_TRUE(again) << again.error().msg;
    x.emplace(std::move(*again));
    ASSERT_TRUE(testutil::waitFor([] { return timesLogged(registered) == 2; }, 30s));
    ASSERT_TRUE(x->run({"xdotool", "key", "ctrl+shift+r"}));
    EXPECT_TRUE(eventually([&] { return queue.tryRecv().has_value(); }));
    EXPECT_FALSE(logged(refused));
}

TEST_F(Hotkey, FailedRegrabAfterAKeymapChangeReleasesEveryGrab) {
    // Another client holds Ctrl+Shift on a spare key; binding R to that key
    // too makes the listener's re-grab fail on it.
    OtherClient other(x->display());
    const xcb_keycode_t rKey = other.keycodeOf('r'), spare = other.keycodeOf(0);
    ASSERT_TRUE(rKey && spare);
    ASSERT_TRUE(other.grab(spare));
    startHotkeyListener(listenerQueue());
    ASSERT_TRUE(eventually([] { return logged(registered); }));
    EXPECT_FALSE(other.canGrab(rKey));

    other.mapToR(spare);
    ASSERT_TRUE(eventually([] { return logged(refused); }));
    EXPECT_TRUE(eventually([&] { return other.canGrab(rKey); }));  // the grabs that worked are gone too
    other.mapToR(spare);  // fails again: no second line

    other.ungrab(spare);
    other.mapToR(spare);
    ASSERT_TRUE(eventually([] { return timesLogged(registered) == 2; }));
    EXPECT_EQ(timesLogged(refused), 1);
    EXPECT_FALSE(other.canGrab(rKey));
}

// Under Wayland the desktop's own shortcut calls TogglePause on the session
// bus; an X11 grab through XWayland is not made.
TEST_F(Hotkey, UnderWaylandTheDBusMethodSignalsAndAFullQueueDropsIt) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    Chan<Signal>& queue = listenerQueue();
    startHotkeyListener(queue);
    EXPECT_TRUE(logged("Hotkey unter Wayland ueber die D-Bus-Methode TogglePause von org.mervane.Recorder"));
    ASSERT_TRUE(eventually([&] { return busNameOwned(bus->address(), "org.mervane.Recorder"); }));

    ASSERT_TRUE(callTogglePause(bus->address()));
    EXPECT_TRUE(queue.tryRecv());
    ASSERT_TRUE(callTogglePause(bus->address()));
    ASSERT_TRUE(callTogglePause(bus->address()));  // finds the queue full: answered, dropped
    EXPECT_TRUE(queue.tryRecv());
    EXPECT_FALSE(queue.tryRecv());

    ASSERT_TRUE(x->run({"xdotool", "key", "ctrl+shift+r"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(queue.tryRecv());
}

TEST_F(Hotkey, UnderWaylandANameHeldByAnotherProgramIsLogged) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ConnectionPtr other = connectToBus(bus->address());
    ASSERT_TRUE(other);
    VariantPtr reply(g_dbus_connection_call_sync(other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "RequestName",
                                                 g_variant_new("(su)", "org.mervane.Recorder", 4u), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    ASSERT_TRUE(reply);
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    startHotkeyListener(listenerQueue());
    EXPECT_TRUE(
        eventually([] { return logged("Hotkey ueber D-Bus nicht verfuegbar: Name org.mervane.Recorder belegt"); }));
}

TEST_F(Hotkey, UnderWaylandWithoutSessionBusTheFailureIsLogged) {
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    startHotkeyListener(listenerQueue());
    EXPECT_TRUE(eventually([] { return logged("Hotkey ueber D-Bus nicht verfuegbar: keine D-Bus-Sitzung"); }));
}
