#include "support/xvfb_x11.h"
#include "support/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// Reads the display number Xvfb writes once it is ready.
Result<std::string> readDisplayNumber(int fd) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return fail("Xvfb meldet kein Display");
        char buf[32];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return fail("Xvfb beendet");
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

Result<ServerProcess> spawnWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  std::optional<int> fd3) {
    std::vector<std::string> args = testutil::dyingWithTest(argv);
    testutil::ProcessOptions opts;
    for (const std::string& entry : env) {
        auto eq = entry.find('=');
        opts.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    std::vector<std::string> envTexts = testutil::mergedEnvironment(opts);
    std::vector<char*> cArgs = testutil::cStringPointers(args), cEnv = testutil::cStringPointers(envTexts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd3) posix_spawn_file_actions_adddup2(&actions, *fd3, 3);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cArgs[0], &actions, nullptr, cArgs.data(), cEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(argv[0] + " starten: " + std::strerror(rc));
    return ServerProcess(pid);
}

Result<XvfbServer> XvfbServer::start(int width, int height, const std::string& display,
                                     const std::vector<std::string>& extraArgs,
                                     const std::vector<std::string>& launcher) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe");
    FdCloser readEnd{fds[0]};
    std::optional<Result<ServerProcess>> child;
    {
        FdCloser writeEnd{fds[1]};
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        if (!display.empty()) argv.insert(argv.begin() + 1, display);
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        argv.insert(argv.begin(), launcher.begin(), launcher.end());
        child = spawnWithEnv(argv, {}, fds[1]);
    }
    if (!*child) return std::unexpected((*child).error());
    XvfbServer server;
    server.server_ = std::move(**child);
    auto number = readDisplayNumber(readEnd.fd);
    if (!number) return std::unexpected(number.error());
    server.display_ = ":" + *number;
    return server;
}

// openbox runs its start-up command only once it manages the screen; a
// window mapped before that may stay unmanaged and unmapped for good, so the
// command's marker file is what counts as "started".
Status XvfbServer::startWindowManager() {
    testutil::TempDir dir;
    std::string ready = dir.file("ready");
    auto wm = spawnWithEnv({"openbox", "--sm-disable", "--startup", "touch " + ready}, {"DISPLAY=" + display_});
    if (!wm) return std::unexpected(wm.error());
    windowManager_ = std::move(*wm);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() > deadline) return fail("openbox startet nicht");
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

Status XvfbServer::run(const std::vector<std::string>& argv) const {
    auto child = spawnWithEnv(argv, {"DISPLAY=" + display_});
    if (!child) return std::unexpected(child.error());
    pid_t pid = child->pid();
    int status = 0;
    pid_t done = waitpid(pid, &status, 0);
    child->release();
    if (done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " fehlgeschlagen");
    return {};
}

void XvfbServer::exportDisplay() const { setenv("DISPLAY", display_.c_str(), 1); }

void XvfbServer::stop() {
    windowManager_.stop();
    server_.stop();
}

Config everyFrameConfig() {
    Config cfg;
    cfg.IntervalSeconds = 1;
    cfg.ChangeThreshold = 0;
    cfg.JpegQuality = 90;
    cfg.IdleTimeoutMinutes = 0;
    return cfg;
}
