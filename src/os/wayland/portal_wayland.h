#pragma once
// A screen cast session of the desktop portal (org.freedesktop.portal.ScreenCast)
// over a private session-bus connection that lives as long as the session.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fileio.h"
#include "core/desktop.h"
#include "os/linux/gdbus_linux.h"

// One shared monitor: its PipeWire node and its place on the desktop.
struct PortalStream {
    std::uint32_t nodeId = 0;
    ScreenRect bounds;
};

class ScreenCastSession {
public:
    // Asks the portal for every monitor. A restore token saved in
    // `tokenPath` spares the user the consent dialog; the new token the
    // portal hands out replaces it.
    // The user's refusal fails with std::errc::operation_canceled.
    static Result<std::unique_ptr<ScreenCastSession>> open(const std::string& tokenPath);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const std::vector<PortalStream>& streams() const { return streams_; }
    // The PipeWire connection that carries the session's streams.
    Result<UniqueFd> openPipeWireRemote();

private:
    explicit ScreenCastSession(ConnectionPtr bus) : bus_(std::move(bus)) {}
    ConnectionPtr bus_;
    std::string handle_;
    std::vector<PortalStream> streams_;
};

// True when the session bus answers for the ScreenCast portal.
bool screenCastPortalReachable();
