// The global hotkey on X11: a passive key grab on the root window.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/connectlock.h"
#include "core/logview.h"
#include "os/linux/hotkey_linux.h"

namespace {

constexpr xcb_keysym_t keysymR = 0x72;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr std::uint16_t hotkeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeKeySymbols {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, FreeKeySymbols>;

std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* syms, xcb_keysym_t sym) {
    std::vector<xcb_keycode_t> codes;
    std::unique_ptr<xcb_keycode_t, FreeReply> list(xcb_key_symbols_get_keycode(syms, sym));
    for (const xcb_keycode_t* k = list.get(); k && *k != XCB_NO_SYMBOL; ++k) codes.push_back(*k);
    return codes;
}

// The modifier bit that Num Lock sets; Mod2 on nearly every layout.
std::uint16_t numLockMask(xcb_connection_t* conn, xcb_key_symbols_t* syms) {
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeReply> reply(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!reply) return XCB_MOD_MASK_2;
    const std::vector<xcb_keycode_t> numLock = keycodesOf(syms, keysymNumLock);
    const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < perModifier; ++i) {
            if (std::ranges::find(numLock, mods[mod * perModifier + i]) != numLock.end()) {
                return static_cast<std::uint16_t>(1u << mod);
            }
        }
    }
    return XCB_MOD_MASK_2;
}

// Ctrl+Shift+R grabbed on one connection to the X server.
class HotkeyGrab {
public:
    // Nothing when no server can be reached.
    static std::unique_ptr<HotkeyGrab> connect() {
        Connection conn;
        {
            std::lock_guard lock(displayConnectMutex());
            conn.reset(xcb_connect(nullptr, nullptr));
        }
        if (xcb_connection_has_error(conn.get())) return nullptr;
        return std::unique_ptr<HotkeyGrab>(new HotkeyGrab(std::move(conn)));
    }

    // Grabs Ctrl+Shift+R with every combination of Caps Lock and Num Lock,
    // so the hotkey works whatever the lock keys are. False when the server
    // refuses a grab (another client holds the combination); then none of
    // the grabs stays, so the hotkey is either whole or absent.
    bool grab() {
        release();
        const std::uint16_t numLock = numLockMask(conn(), syms_.get());
        const std::vector<xcb_keycode_t> codes = keycodesOf(syms_.get(), keysymR);
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : codes) {
            const std::uint16_t capsLock = XCB_MOD_MASK_LOCK;
            for (std::uint16_t locks : {std::uint16_t(0), capsLock, numLock, std::uint16_t(capsLock | numLock)}) {
                cookies.push_back(xcb_grab_key_checked(conn(), 1, root_, hotkeyModifiers | locks, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        bool granted = !codes.empty();
        for (xcb_void_cookie_t cookie : cookies) {
            std::unique_ptr<xcb_generic_error_t, FreeReply> error(xcb_request_check(conn(), cookie));
            if (error) granted = false;
        }
        if (!granted) {
            release();
            xcb_flush(conn());
        }
        return granted;
    }

    // The next event; nothing once the connection is lost.
    std::unique_ptr<xcb_generic_event_t, FreeReply> waitForEvent() {
        return std::unique_ptr<xcb_generic_event_t, FreeReply>(xcb_wait_for_event(conn()));
    }

    // Picks up a changed keyboard mapping; true when the grab must be redone.
    bool mappingChanged(xcb_mapping_notify_event_t* event) {
        xcb_refresh_keyboard_mapping(syms_.get(), event);
        return event->request != XCB_MAPPING_POINTER;
    }

private:
    explicit HotkeyGrab(Connection conn)
        : conn_(std::move(conn)),
          root_(xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root),
          syms_(xcb_key_symbols_alloc(conn_.get())) {}

    xcb_connection_t* conn() const { return conn_.get(); }
    // Releases this client's grabs on the root only; other clients keep theirs.
    void release() { xcb_ungrab_key(conn(), XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY); }

    Connection conn_;
    xcb_window_t root_;
    KeySymbols syms_;
};

// The two log lines: a registration on every new connection and after a
// failure, a failure once per streak of failures.
class RegistrationLog {
public:
    void registered(bool newConnection) {
        if (newConnection || state_ != State::Registered) logAdd("Hotkey Ctrl+Shift+R registriert");
        state_ = State::Registered;
    }
    void refused() {
        if (state_ != State::Refused) logAdd("Hotkey Ctrl+Shift+R konnte nicht registriert werden");
        state_ = State::Refused;
    }

private:
    enum class State { None, Registered, Refused };
    State state_ = State::None;
};

void noteGrab(bool granted, bool newConnection, RegistrationLog& log) {
    if (granted)
        log.registered(newConnection);
    else
        log.refused();
}

// Serves one connection until the server goes away. A refused grab keeps
// the connection: a later keymap change may free the combination.
void serve(HotkeyGrab& hotkey, Chan<Signal>& hotkeyCh, RegistrationLog& log) {
    noteGrab(hotkey.grab(), true, log);
    while (auto event = hotkey.waitForEvent()) {
        switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS:
                // Auto-repeat delivers further presses; each one that finds
                // the queue empty toggles again.
                hotkeyCh.trySend(Signal{});
                break;
            case XCB_MAPPING_NOTIFY:
                if (hotkey.mappingChanged(reinterpret_cast<xcb_mapping_notify_event_t*>(event.get())))
                    noteGrab(hotkey.grab(), false, log);
                break;
        }
    }
}

constexpr std::chrono::seconds reconnectStep{3}, reconnectLongest{30};

}  // namespace

// Without a server (not up yet, or gone away and restarting) it tries
// again after 3, 6, ... up to 30 seconds.
void listenForX11Hotkey(Chan<Signal>& hotkeyCh) {
    RegistrationLog log;
    int attempts = 0;  // connection attempts since the last connection was lost
    for (;;) {
        if (auto hotkey = HotkeyGrab::connect()) {
            serve(*hotkey, hotkeyCh, log);
            attempts = 0;
        } else {
            log.refused();
        }
        std::this_thread::sleep_for(std::min(reconnectStep * (attempts + 1), reconnectLongest));
        attempts = std::min(attempts + 1, 10);
    }
}

