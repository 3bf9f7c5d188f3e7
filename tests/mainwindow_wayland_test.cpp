// The real main window in a Wayland session without an X server, on a
// headless sway: SDL opens it natively, where the window has no framebuffer
// to fill in software, and the compositor's scale sets the size of its
// interface.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>

#include "os/wayland/desktop_wayland.h"
#include "support/screenpicture_wayland.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"
#include "ui/window.h"
#include "views/mainwindow.h"

namespace {

using namespace std::chrono_literals;

// The log view's sidebar entry, highlighted, in points: the entries start
// 42 points down and are 44 points high.
constexpr int logEntryMiddle = 42 + 44 * 4 + 44 / 2;
constexpr Rgb highlight{0x64, 0xa0, 0xff};

TEST(MainWindowWayland, OpensNativelyAtTheOutputScale) {
    auto stack = WaylandStack::start();
    ASSERT_TRUE(stack) << stack.error().msg;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (*stack)->busAddress().c_str()),
        runtime("XDG_RUNTIME_DIR", (*stack)->runtimeDir().c_str()),
        display("WAYLAND_DISPLAY", (*stack)->waylandDisplay().c_str()), noX11("DISPLAY", nullptr);
    constexpr int scale = 2;
    ASSERT_TRUE((*stack)->swayCommand("output HEADLESS-1 scale " + std::to_string(scale)));
    ASSERT_TRUE((*stack)->swayCommand("default_border none"));
    // Mesa's GL libraries, which the window draws through, lose memory when
    // they are unloaded with the window; kept loaded, they stay in the
    // leak checker's view.
    ASSERT_TRUE(ui::initVideo());
    ASSERT_EQ(SDL_GL_LoadLibrary(nullptr), 0) << SDL_GetError();
    auto desktop = WaylandDesktop::connect(10s);
    ASSERT_TRUE(desktop) << desktop.error().msg;
    auto mainWindowShown = [&] {
        auto windows = (*desktop)->shownToplevels();
        return windows && std::ranges::any_of(*windows, [](const ToplevelInfo& w) { return w.title == "Mervane"; });
    };

    openMainWindow(viewLogs);
    ASSERT_TRUE(testutil::waitFor(mainWindowShown, 20s));
    // The only window, without a border, fills the screen from its top-left corner.
    Rgb seen;
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            Picture screen = grimShot(**stack);
            if (screen.pixels.empty()) return false;
            seen = screen.at(scale * 1, scale * logEntryMiddle);
            return seen == highlight;
        },
        20s))
        << seen.r << "," << seen.g << "," << seen.b;

    // Closed as the desktop closes a window.
    ASSERT_TRUE((*stack)->swayCommand("[title=\"^Mervane$\"] kill"));
    EXPECT_TRUE(testutil::waitFor([&] { return !mainWindowShown(); }, 20s));
}

}  // namespace
