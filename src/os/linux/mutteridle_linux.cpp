#include "os/linux/mutteridle_linux.h"

namespace {

// Asked once per tick: a compositor that does not answer within this time
// is taken as gone rather than holding up the capture.
constexpr int callTimeoutMs = 500;

std::optional<std::uint64_t> askIdletime(GDBusConnection* bus) {
    GError* rawError = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr,
        &rawError));
    ErrorPtr error(rawError);
    if (!reply) return std::nullopt;
    guint64 ms = 0;
    g_variant_get(reply.get(), "(t)", &ms);
    return ms;
}

}  // namespace

std::optional<MutterIdle> MutterIdle::connect() {
    auto bus = connectSessionBus();
    if (!bus || !askIdletime(bus->get())) return std::nullopt;
    return MutterIdle(std::move(*bus));
}

std::optional<std::uint32_t> MutterIdle::idleMs() {
    auto ms = askIdletime(bus_.get());
    if (!ms) return std::nullopt;
    return static_cast<std::uint32_t>(*ms);
}
