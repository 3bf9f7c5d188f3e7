#pragma once
// GNOME's idle time: Mutter answers it on the session bus (the IdleMonitor
// of its core), where a Wayland client cannot watch input itself.
#include <cstdint>
#include <optional>

#include "os/linux/gdbus_linux.h"

class MutterIdle {
public:
    // Nothing when there is no session bus or Mutter does not answer on it.
    static std::optional<MutterIdle> connect();
    // Milliseconds since the last input, modulo 2^32; nothing once Mutter
    // stops answering.
    std::optional<std::uint32_t> idleMs();

private:
    explicit MutterIdle(ConnectionPtr bus) : bus_(std::move(bus)) {}
    ConnectionPtr bus_;
};
