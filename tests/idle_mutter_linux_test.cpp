// GNOME's idle time, read from a headless Mutter on a private session bus.
#include <gtest/gtest.h>

#include <chrono>

#include "core/logview.h"
#include "os/linux/gdbus_linux.h"
#include "os/linux/mutteridle_linux.h"
#include "os/linux/screenbackend_linux.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

namespace {

using namespace std::chrono_literals;

void resetIdletime() {
    auto bus = connectSessionBus();
    ASSERT_TRUE(bus);
    GError* rawError = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus->get(), "org.gnome.Mutter.IdleMonitor",
                                                 "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                                                 "ResetIdletime", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                 nullptr, &rawError));
    ErrorPtr error(rawError);
    ASSERT_TRUE(reply) << error->message;
}

TEST(MutterIdle, FollowsTheCompositorsIdleTimeItsResetAndItsEnd) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
    EXPECT_FALSE(MutterIdle::connect()) << "no compositor on the bus yet";

    testutil::TempDir runtime;
    testutil::setMode(runtime.path(), 0700);
    ScopedEnv noX("DISPLAY", nullptr), noWayland("WAYLAND_DISPLAY", nullptr);
    auto mutter = spawnWithEnv({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "640x480"},
                               {"XDG_RUNTIME_DIR=" + runtime.path().string(), "HOME=" + runtime.path().string(),
                                // Lets the test reset the idle time as input would.
                                "MUTTER_DEBUG_RESET_IDLETIME=1"});
    ASSERT_TRUE(mutter) << mutter.error().msg;
    ASSERT_TRUE(testutil::waitFor([&] { return busNameOwned(bus->address(), "org.gnome.Mutter.IdleMonitor"); }, 30s));

    auto idle = MutterIdle::connect();
    ASSERT_TRUE(idle);
    // No input reaches a headless compositor: the idle time only grows.
    std::uint32_t before = 0;
    ASSERT_TRUE(testutil::waitFor([&] { return (before = idle->idleMs().value_or(0)) >= 400; }, 10s));
    resetIdletime();
    const auto after = idle->idleMs();
    ASSERT_TRUE(after);
    EXPECT_LT(*after, before);

    // The Wayland back-end finds no idle protocol on Mutter's display and
    // asks Mutter instead.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str()), display("WAYLAND_DISPLAY", "wayland-0");
    logClear();
    auto backend = makeWaylandBackend(runtime.path().string());
    ASSERT_TRUE(testutil::waitFor([&] { return backend->idleMs() >= *after + 200; }, 10s));
    for (const logEntry& entry : logEntriesSnapshot()) EXPECT_EQ(entry.msg.find("Leerlaufzeit"), std::string::npos);

    mutter->stop();
    EXPECT_FALSE(idle->idleMs()) << "a compositor that is gone gives no idle time";
}

}  // namespace
