#include "support/waylandstack.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <tuple>

#include "support/sessionbus.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;
constexpr auto readyTimeout = 20s;

// The compositor's own user: "nobody" under root, else ourselves.
std::vector<std::string> asCompositorUser(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    // The parent-death signal is reset when the user changes, so it is set
    // again after the switch.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "KILL",
                               "--"});
    return argv;
}

Status chownToCompositorUser(const fs::path& path) {
    if (::geteuid() != 0) return {};
    if (::chown(path.c_str(), nobody, nobody) != 0) return fail("chown " + path.string());
    return {};
}

// The compositor's Wayland socket ("wayland-N") and its IPC socket, once both exist.
std::pair<std::string, fs::path> swaySocketsIn(const fs::path& runtime) {
    std::string wayland;
    fs::path ipc;
    for (const auto& entry : fs::directory_iterator(runtime)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland = name;
        if (name.starts_with("sway-ipc.")) ipc = entry.path();
    }
    if (ipc.empty() || wayland.empty()) return {};
    return {wayland, ipc};
}

}  // namespace

Result<std::unique_ptr<WaylandStack>> WaylandStack::start() {
    std::unique_ptr<WaylandStack> stack(new WaylandStack());
    stack->runtime_ = stack->dir_.path() / "run";
    stack->home_ = stack->dir_.path() / "home";
    for (const fs::path& dir : {stack->runtime_, stack->home_}) {
        if (::mkdir(dir.c_str(), 0700) != 0) return fail("mkdir " + dir.string());
        if (auto owned = chownToCompositorUser(dir); !owned) return std::unexpected(owned.error());
    }
    // The compositor reaches its home and runtime folder through the temp dir.
    ::chmod(stack->dir_.path().c_str(), 0711);
    for (Status (WaylandStack::*step)() : {&WaylandStack::startBus, &WaylandStack::startCompositor,
                                           &WaylandStack::startPipeWire, &WaylandStack::startPortals})
        if (auto started = (stack.get()->*step)(); !started) return std::unexpected(started.error());
    return stack;
}

WaylandStack::~WaylandStack() {
    while (!processes_.empty()) processes_.pop_back();
}

std::vector<std::string> WaylandStack::stackEnv() const {
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + home_.string(),
                                 "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                 "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress(), "XDG_CURRENT_DESKTOP=sway"};
    if (!waylandDisplay_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    return env;
}

std::vector<std::pair<std::string, std::string>> WaylandStack::clientEnv() const {
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string& entry : stackEnv()) {
        auto eq = entry.find('=');
        env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

// The bus gets the stack's home, so services it starts on demand (the
// portal's permission store) keep their files there.
Status WaylandStack::startBus() {
    auto daemon = spawnWithEnv({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress()},
                               stackEnv());
    if (!daemon) return std::unexpected(daemon.error());
    processes_.push_back(std::move(*daemon));
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), "org.freedesktop.DBus"); }, readyTimeout))
        return fail("dbus-daemon startet nicht");
    return {};
}

Status WaylandStack::startCompositor() {
    const fs::path config = home_ / "sway.config";
    std::ofstream(config) << "output HEADLESS-1 resolution 1920x1080\nxwayland enable\n";
    std::vector<std::string> env = stackEnv();
    env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    std::vector<std::string> argv = asCompositorUser({"sway", "-c", config.string()});
    argv.insert(argv.begin(), {"env", "-u", "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "-u", "DISPLAY"});
    auto sway = spawnWithEnv(argv, env);
    if (!sway) return std::unexpected(sway.error());
    processes_.push_back(std::move(*sway));
    if (!testutil::waitFor(
            [&] {
                std::tie(waylandDisplay_, swaySocket_) = swaySocketsIn(runtime_);
                return !waylandDisplay_.empty();
            },
            readyTimeout))
        return fail("sway startet nicht");
    return {};
}

// Without WirePlumber linking them, the portal's streams stay paused.
Status WaylandStack::startPipeWire() {
    auto pipewire = spawnWithEnv({"pipewire"}, stackEnv());
    if (!pipewire) return std::unexpected(pipewire.error());
    processes_.push_back(std::move(*pipewire));
    if (!testutil::waitFor([&] { return fs::exists(runtime_ / "pipewire-0"); }, readyTimeout))
        return fail("pipewire startet nicht");
    auto wireplumber = spawnWithEnv({"wireplumber"}, stackEnv());
    if (!wireplumber) return std::unexpected(wireplumber.error());
    processes_.push_back(std::move(*wireplumber));
    return {};
}

// The wlroots back-end must own its bus name before the portal looks for
// it, or the bus starts a second copy of it on demand.
Status WaylandStack::startPortals() {
    const fs::path config = home_ / "xdpw.config";
    std::ofstream(config) << "[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\n";
    std::vector<std::string> env = stackEnv();
    env.push_back(std::string("LD_PRELOAD=") + MERVANE_XDPW_SHIM);
    auto backend = spawnWithEnv({"/usr/libexec/xdg-desktop-portal-wlr", "-c", config.string()}, env);
    if (!backend) return std::unexpected(backend.error());
    processes_.push_back(std::move(*backend));
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), "org.freedesktop.impl.portal.desktop.wlr"); },
                           readyTimeout))
        return fail("xdg-desktop-portal-wlr startet nicht");
    auto portal = spawnWithEnv({"/usr/libexec/xdg-desktop-portal"}, stackEnv());
    if (!portal) return std::unexpected(portal.error());
    processes_.push_back(std::move(*portal));
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), "org.freedesktop.portal.Desktop"); }, readyTimeout))
        return fail("xdg-desktop-portal startet nicht");
    return {};
}

Status WaylandStack::run(const std::vector<std::string>& argv) const {
    testutil::ProcessOptions opts{std::vector<std::string>(argv.begin() + 1, argv.end()), {}, clientEnv(),
                                  clientUnsetEnv()};
    auto result = testutil::runProcess(argv.front(), opts, 30s);
    if (result.exitCode != 0) return fail(argv.front() + " fehlgeschlagen: " + result.err);
    return {};
}

Status WaylandStack::spawn(const std::vector<std::string>& argv) {
    auto child = spawnWithEnv(argv, stackEnv());
    if (!child) return std::unexpected(child.error());
    processes_.push_back(std::move(*child));
    return {};
}

// sway hands its X display to the programs it starts: one of them lets the
// test's user in (XWayland admits only the compositor's user) and writes
// the display down, in the runtime folder that the compositor's user owns.
Result<std::string> WaylandStack::xwaylandDisplay() const {
    const fs::path file = runtime_ / "xwayland-display";
    const passwd* user = ::getpwuid(::geteuid());
    if (!user) return fail("kein benutzername");
    const std::string command =
        std::string("xhost +si:localuser:") + user->pw_name + " && printenv DISPLAY > " + file.string();
    if (auto ran = run({"swaymsg", "-s", swaySocket_.string(), "exec", command}); !ran)
        return std::unexpected(ran.error());
    std::string display;
    testutil::waitFor(
        [&] {
            display = testutil::readFile(file);
            return display.ends_with('\n');
        },
        readyTimeout);
    if (display.empty()) return fail("sway nennt kein X-Display");
    return display.substr(0, display.size() - 1);
}
