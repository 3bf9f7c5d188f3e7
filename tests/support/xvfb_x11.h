#pragma once
// A private X server for tests: Xvfb on a display it picks itself
// (-displayfd, so parallel tests never clash), optionally with openbox as
// window manager. Only the processes started here are stopped, by PID.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/config.h"

// A child process stopped (SIGTERM, then reaped) when this object goes.
class ServerProcess {
public:
    ServerProcess() = default;
    explicit ServerProcess(pid_t pid) : pid_(pid) {}
    ServerProcess(ServerProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ServerProcess& operator=(ServerProcess&& other) noexcept;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    pid_t pid() const { return pid_; }
    void stop();
    // Forgets a process the caller has already reaped.
    void release() { pid_ = -1; }

private:
    pid_t pid_ = -1;
};

class XvfbServer {
public:
    // Starts `Xvfb -screen 0 <width>x<height>x24` on a free display, or on
    // `display` (":N") when given, and waits until it accepts connections.
    // The server does not reset when its last client leaves, so monitors
    // declared with xrandr stay.
    // `extraArgs` go to Xvfb as they are (e.g. "-extension", "MIT-SHM");
    // `launcher` runs Xvfb (e.g. "unshare", "--ipc").
    static Result<XvfbServer> start(int width, int height, const std::string& display = "",
                                    const std::vector<std::string>& extraArgs = {},
                                    const std::vector<std::string>& launcher = {});

    // ":N", for DISPLAY or xcb_connect.
    const std::string& display() const { return display_; }
    // Starts openbox on this display and waits until it manages the screen.
    Status startWindowManager();
    // Runs a program with DISPLAY set to this server and waits for it
    // (xrandr --setmonitor, xdotool ...). Fails on a non-zero exit.
    Status run(const std::vector<std::string>& argv) const;
    // Sets DISPLAY of this process to the server.
    void exportDisplay() const;
    // Stops the server (and the window manager) now, e.g. to test a lost
    // connection.
    void stop();

private:
    std::string display_;
    ServerProcess windowManager_;
    ServerProcess server_;
};

// Spawns argv with the given extra environment entries ("NAME=value"), which
// replace inherited ones of the same name.
Result<ServerProcess> spawnWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  std::optional<int> fd3 = std::nullopt);

// The real recorder on a test server: a tick a second, every frame kept
// sharp enough to compare pixels, no idle gate.
Config everyFrameConfig();
