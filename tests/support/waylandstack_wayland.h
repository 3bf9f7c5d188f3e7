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
#include <chrono>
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
    // sway (wlroots, 1920x1080), GNOME's Mutter (1280x720), or GNOME Shell
    // (1280x720) with our extension enabled, each headless with its desktop
    // portal back-end. GNOME Shell may run its monitor at scale 2: 2560x1440
    // pixels for the same 1280x720 layout.
    enum class Desktop { Sway, Gnome, GnomeShell };
    struct Options {
        int shellScale = 1;
        // GNOME Shell: our extension installed and turned on, or only installed.
        bool extensionOn = true;
        // sway: the portal asks the user through a chooser, which answers
        // as setScreenShareAnswer says (no answer: the share is refused).
        bool swayAsksUser = false;
    };
    static Result<std::unique_ptr<WaylandStack>> start(Desktop desktop = Desktop::Sway, int shellScale = 1);
    static Result<std::unique_ptr<WaylandStack>> start(Desktop desktop, Options options);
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
    // sway with swayAsksUser: what the chooser answers from now on, and how
    // often the portal has asked it.
    void setScreenShareAnswer(bool share) const;
    int screenShareQuestions() const;
    // GNOME Shell: the whole screen into a PNG file, by the shell's own
    // screenshot method.
    Status shellScreenshot(const std::filesystem::path& png) const;
    // GNOME Shell: leaves the overview it opens at its start, as a user
    // does with Escape, so that windows show and take the focus.
    Status leaveOverview() const;
    // GNOME: one click at a point of the screen, as a user clicks.
    Status click(double x, double y) const { return clickInOrder({{x, y}}); }
    std::string systemBusAddress() const { return "unix:path=" + (runtime_ / "system_bus").string(); }

private:
    WaylandStack(Desktop desktop, Options options) : desktop_(desktop), options_(options) {}
    Status startBus();
    Status startCompositor();
    Status startSway();
    Status startMutter();
    Status startGnomeShell();
    // Mutter or GNOME Shell, ready once it serves Wayland and owns `readyName`.
    Status startHeadlessGnome(const std::string& program, const std::string& monitor, const char* readyName,
                              std::chrono::seconds timeout);
    Status startSystemBus();
    // The xdpw configuration: sharing the one output at once, or asking the chooser.
    std::filesystem::path writePortalConfig() const;
    Status installExtension() const;
    Status applyShellScale() const;
    Status startPipeWire();
    Status startPortals();
    // Starts a service of the stack and waits until it owns `busName`.
    Status startService(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const char* busName);
    std::vector<std::string> stackEnv() const;
    // Clicks the points of the GNOME screen one after the other.
    Status clickInOrder(std::initializer_list<std::pair<double, double>> points) const;
    // A point of the screen-share dialog, placed for this desktop.
    std::pair<double, double> onDialog(std::pair<double, double> point) const;
    // The compositor's Wayland socket ("wayland-N") and sway's IPC socket,
    // as far as they exist.
    static std::pair<std::string, std::filesystem::path> compositorSocketsIn(const std::filesystem::path& runtime);
    bool gnome() const { return desktop_ != Desktop::Sway; }

    Desktop desktop_;
    Options options_;
    testutil::TempDir dir_;
    std::filesystem::path runtime_, home_;
    std::string waylandDisplay_;
    std::filesystem::path swaySocket_;
    // In start order; stopped in reverse.
    std::vector<ServerProcess> processes_;
};
