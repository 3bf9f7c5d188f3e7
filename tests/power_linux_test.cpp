// Battery state from UPower on the system bus: a private bus stands in for
// the system bus, with a stand-in UPower that answers OnBattery.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/power.h"
#include "support/sessionbus_linux.h"

namespace {

constexpr const char* upowerXml =
    "<node><interface name='org.freedesktop.UPower'>"
    "<property name='OnBattery' type='b' access='read'/></interface></node>";

// UPower's name and object on the bus, on a thread and main loop of its own.
class FakeUPower {
public:
    FakeUPower(const std::string& address, bool onBattery) : onBattery_(onBattery) {
        thread_ = std::thread([this, address] { serve(address); });
        while (!ready_) std::this_thread::yield();
    }
    ~FakeUPower() {
        g_main_loop_quit(loop_.get());
        thread_.join();
    }

private:
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                              gpointer self) {
        return g_variant_new_boolean(static_cast<FakeUPower*>(self)->onBattery_);
    }

    void serve(const std::string& address) {
        ContextPtr context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        loop_.reset(g_main_loop_new(context.get(), FALSE));
        ConnectionPtr conn = connectToBus(address);
        NodeInfoPtr info(g_dbus_node_info_new_for_xml(upowerXml, nullptr));
        const GDBusInterfaceVTable vtable{nullptr, property, nullptr, {}};
        if (conn)
            g_dbus_connection_register_object(conn.get(), "/org/freedesktop/UPower", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
        VariantPtr reply(conn ? g_dbus_connection_call_sync(conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "RequestName",
                                                            g_variant_new("(su)", "org.freedesktop.UPower", 0u),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)
                              : nullptr);
        ready_ = true;
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context.get());
    }

    bool onBattery_;
    LoopPtr loop_;
    std::atomic<bool> ready_ = false;
    std::thread thread_;
};

TEST(PowerLinux, ReadsUPowersOnBatteryAndTakesNoAnswerForMains) {
    auto bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().msg;
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str());
    EXPECT_FALSE(onBattery()) << "no UPower on the bus";
    {
        FakeUPower upower(bus->address(), true);
        EXPECT_TRUE(onBattery());
    }
    {
        FakeUPower upower(bus->address(), false);
        EXPECT_FALSE(onBattery());
    }
    bus->stop();
    EXPECT_FALSE(onBattery()) << "no bus at all";
}

}  // namespace
