// The global hotkey on a private X server, pressed with xdotool.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

#include "logview.h"
#include "support/sessionbus.h"
#include "support/testutil.h"
#include "support/xvfb.h"
#include "winapi.h"

using namespace std::chrono_literals;

namespace {

bool logged(const std::string& msg) {
    for (const auto& entry : logEntriesSnapshot()) {
        if (entry.msg == msg) return true;
    }
    return false;
}

bool eventually(const std::function<bool()>& cond) { return testutil::waitFor(cond, 10s); }

// The listener thread lives as long as the process; so does its queue.
Chan<Signal>& listenerQueue() {
    static Chan<Signal> queue;
    return queue;
}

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
};

}  // namespace

TEST_F(Hotkey, EachPressSignalsWhateverTheLockKeysAndAFullQueueDropsIt) {
    Chan<Signal>& queue = listenerQueue();
    startHotkeyListener(queue);
    ASSERT_TRUE(eventually([] { return logged("Hotkey Ctrl+Shift+R registriert"); }));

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
    EXPECT_TRUE(eventually([] { return logged("Hotkey Ctrl+Shift+R konnte nicht registriert werden"); }));
    EXPECT_FALSE(logged("Hotkey Ctrl+Shift+R registriert"));
}

TEST(HotkeyWithoutDisplay, ReportsTheFailure) {
    ScopedEnv noDisplay("DISPLAY", nullptr);
    logClear();
    startHotkeyListener(listenerQueue());
    EXPECT_TRUE(eventually([] { return logged("Hotkey Ctrl+Shift+R konnte nicht registriert werden"); }));
}
