#pragma once
// A headless wlroots desktop for tests: sway on the pixman renderer with
// XWayland, PipeWire with WirePlumber, and the desktop portal with its
// wlroots back-end, in a private runtime folder, home and session bus.
// Every process is started here and stopped by PID, in reverse order.
//
// sway refuses to run as root, so when the tests run as root it runs as
// "nobody" (uid 65534); the runtime folder then belongs to nobody, which
// root may still use. The rest of the stack runs as the test's own user,
// so the portal sees its caller as the same user.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

class WaylandStack {
public:
    // sway (wlroots, 1920x1080) or GNOME's Mutter (1280x720), each headless
    // with its desktop portal back-end.
    enum class Desktop { Sway, Gnome };
    static Result<std::unique_ptr<WaylandStack>> start(Desktop desktop = Desktop::Sway);
    ~WaylandStack();
    WaylandStack(const WaylandStack&) = delete;
    WaylandStack& operator=(const WaylandStack&) = delete;

    // What a client of this desktop needs: XDG_RUNTIME_DIR, HOME,
    // WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, and no DISPLAY of another
    // X server.
    std::vector<std::pair<std::string, std::string>> clientEnv() const;
    std::vector<std::string> clientUnsetEnv() const { return {"DISPLAY", "SWAYSOCK"}; }
    // Runs a client (grim, wtype, swaymsg) to its end; fails on a non-zero exit.
    Status run(const std::vector<std::string>& argv) const;
    // sway: runs a command of sway's own (`exec …`, `[title="…"] kill`).
    Status swayCommand(const std::string& command) const;
    // Starts a client that runs until the stack stops.
    Status spawn(const std::vector<std::string>& argv);
    const std::filesystem::path& runtimeDir() const { return runtime_; }
    // The compositor's socket name, for WAYLAND_DISPLAY.
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    std::string busAddress() const { return "unix:path=" + (runtime_ / "bus").string(); }
    // The display of the compositor's XWayland server, for DISPLAY.
    Result<std::string> xwaylandDisplay() const;
    // GNOME: answers the portal's screen-share dialog as a user would,
    // through Mutter's remote-desktop pointer: accepting chooses the monitor
    // and clicks Share, with "Remember this selection" left ticked as the
    // dialog offers it; declining clicks Cancel. Call it while a portal
    // Start waits for its answer.
    Status acceptScreenShare() const;
    Status declineScreenShare() const;

private:
    explicit WaylandStack(Desktop desktop) : desktop_(desktop) {}
    Status startBus();
    Status startCompositor();
    Status startSway();
    Status startMutter();
    Status startPipeWire();
    Status startPortals();
    // Starts a service of the stack and waits until it owns `busName`.
    Status startService(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const char* busName);
    std::vector<std::string> stackEnv() const;
    // Clicks the points of the GNOME screen one after the other.
    Status clickInOrder(std::initializer_list<std::pair<double, double>> points) const;

    Desktop desktop_;
    testutil::TempDir dir_;
    std::filesystem::path runtime_, home_;
    std::string waylandDisplay_;
    std::filesystem::path swaySocket_;
    // In start order; stopped in reverse.
    std::vector<ServerProcess> processes_;
};
