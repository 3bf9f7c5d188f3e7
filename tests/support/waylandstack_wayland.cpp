#include "support/waylandstack_wayland.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "os/linux/gdbus_linux.h"
#include "support/sessionbus_linux.h"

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

}  // namespace

std::pair<std::string, fs::path> WaylandStack::compositorSocketsIn(const fs::path& runtime) {
    std::string wayland;
    fs::path ipc;
    for (const auto& entry : fs::directory_iterator(runtime)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland = name;
        if (name.starts_with("sway-ipc.")) ipc = entry.path();
    }
    return {wayland, ipc};
}

Result<std::unique_ptr<WaylandStack>> WaylandStack::start(Desktop desktop, int shellScale) {
    return start(desktop, Options{.shellScale = shellScale});
}

Result<std::unique_ptr<WaylandStack>> WaylandStack::start(Desktop desktop, Options options) {
    std::unique_ptr<WaylandStack> stack(new WaylandStack(desktop, options));
    stack->runtime_ = stack->dir_.path() / "run";
    stack->home_ = stack->dir_.path() / "home";
    for (const fs::path& dir : {stack->runtime_, stack->home_}) {
        if (::mkdir(dir.c_str(), 0700) != 0) return fail("mkdir " + dir.string());
        if (desktop == Desktop::Sway)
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
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
                                 gnome() ? "XDG_CURRENT_DESKTOP=GNOME" : "XDG_CURRENT_DESKTOP=sway"};
    if (desktop_ == Desktop::GnomeShell) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress());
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
// portal's permission store) keep their files there. It also admits the
// compositor's user, as a desktop's bus admits the programs its compositor
// starts (a key binding's command, say).
Status WaylandStack::startBus() {
    const fs::path config = home_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <include>/usr/share/dbus-1/session.conf</include>\n"
                             "  <policy context=\"default\"><allow user=\""
                          << nobody << "\"/></policy>\n"
                             "</busconfig>\n";
    auto daemon = spawnWithEnv(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--address=" + busAddress()},
        stackEnv());
    if (!daemon) return std::unexpected(daemon.error());
    processes_.push_back(std::move(*daemon));
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), "org.freedesktop.DBus"); }, readyTimeout))
        return fail("dbus-daemon startet nicht");
    return {};
}

Status WaylandStack::startCompositor() {
    switch (desktop_) {
        case Desktop::Sway: return startSway();
        case Desktop::Gnome: return startMutter();
        case Desktop::GnomeShell: return startGnomeShell();
    }
    return fail("unbekannter desktop");
}

Status WaylandStack::startSway() {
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
                std::tie(waylandDisplay_, swaySocket_) = compositorSocketsIn(runtime_);
                return !waylandDisplay_.empty() && !swaySocket_.empty();
            },
            readyTimeout))
        return fail("sway startet nicht");
    return {};
}

// Mutter runs as the test's own user: unlike sway it does not refuse root.
Status WaylandStack::startMutter() {
    return startHeadlessGnome("mutter", "1280x720", "org.gnome.Mutter.RemoteDesktop", readyTimeout);
}

Status WaylandStack::startHeadlessGnome(const std::string& program, const std::string& monitor, const char* readyName,
                                        std::chrono::seconds timeout) {
    auto compositor = spawnWithEnv({"env", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", program, "--headless",
                                    "--wayland", "--no-x11", "--virtual-monitor", monitor},
                                   stackEnv());
    if (!compositor) return std::unexpected(compositor.error());
    processes_.push_back(std::move(*compositor));
    if (!testutil::waitFor(
            [&] {
                waylandDisplay_ = compositorSocketsIn(runtime_).first;
                return !waylandDisplay_.empty() && busNameOwned(busAddress(), readyName);
            },
            timeout))
        return fail(program + " startet nicht");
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

// The desktop's back-end must own its bus name before the portal looks for
// it, or the bus starts a second copy of it on demand.
Status WaylandStack::startPortals() {
    if (gnome())
        if (auto started = startService({"/usr/libexec/xdg-desktop-portal-gnome"}, stackEnv(),
                                        "org.freedesktop.impl.portal.desktop.gnome");
            !started)
            return started;
    if (desktop_ == Desktop::Sway) {
        const fs::path config = writePortalConfig();
        std::vector<std::string> env = stackEnv();
        env.push_back(std::string("LD_PRELOAD=") + MERVANE_XDPW_SHIM);
        if (auto started = startService({"/usr/libexec/xdg-desktop-portal-wlr", "-c", config.string()}, env,
                                        "org.freedesktop.impl.portal.desktop.wlr");
            !started)
            return started;
    }
    return startService({"/usr/libexec/xdg-desktop-portal"}, stackEnv(), "org.freedesktop.portal.Desktop");
}

// The chooser notes each question and answers with the output's name, or
// with nothing, which the portal takes as the user's refusal.
fs::path WaylandStack::writePortalConfig() const {
    const fs::path config = home_ / "xdpw.config";
    if (!options_.swayAsksUser) {
        std::ofstream(config) << "[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\n";
        return config;
    }
    const fs::path chooser = home_ / "chooser.sh";
    std::ofstream(chooser) << "echo asked >> " << (home_ / "chooser-questions").string() << "\ncat "
                           << (home_ / "chooser-answer").string() << " 2>/dev/null\nexit 0\n";
    std::ofstream(config) << "[screencast]\nchooser_type=simple\nchooser_cmd=sh " << chooser.string() << "\n";
    return config;
}

void WaylandStack::setScreenShareAnswer(bool share) const {
    std::ofstream(home_ / "chooser-answer") << (share ? "HEADLESS-1\n" : "");
}

int WaylandStack::screenShareQuestions() const {
    const std::string asked = testutil::readFile(home_ / "chooser-questions");
    return static_cast<int>(std::ranges::count(asked, '\n'));
}

Status WaylandStack::startService(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  const char* busName) {
    auto service = spawnWithEnv(argv, env);
    if (!service) return std::unexpected(service.error());
    processes_.push_back(std::move(*service));
    if (!testutil::waitFor([&] { return busNameOwned(busAddress(), busName); }, readyTimeout))
        return fail(fs::path(argv.front()).filename().string() + " startet nicht");
    return {};
}

Status WaylandStack::run(const std::vector<std::string>& argv) const {
    testutil::ProcessOptions opts{std::vector<std::string>(argv.begin() + 1, argv.end()), {}, clientEnv(),
                                  clientUnsetEnv()};
    auto result = testutil::runProcess(argv.front(), opts, 30s);
    if (result.exitCode != 0) return fail(argv.front() + " fehlgeschlagen: " + result.err);
    return {};
}

Status WaylandStack::swayCommand(const std::string& command) const {
    return run({"swaymsg", "-s", swaySocket_.string(), command});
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
    if (auto ran = swayCommand("exec " + command); !ran)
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

namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";

// A call to Mutter on the stack's bus; the reply, or why there is none.
Result<VariantPtr> callMutter(GDBusConnection* bus, const char* service, const std::string& path,
                              const std::string& iface, const char* method, GVariant* args,
                              const char* replyType = nullptr) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, service, path.c_str(), iface.c_str(), method, args,
                                                 replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) return fail(std::string(method) + ": " + (error ? error->message : "?"));
    return reply;
}

std::string objectPathIn(const VariantPtr& reply) {
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

// Where xdg-desktop-portal-gnome 43 draws its dialog on a 1280x720 monitor
// of Mutter alone:
// the monitor's row and the two buttons. The dialog opens with "Remember
// this selection" ticked whenever the caller asks for a lasting consent.
constexpr std::pair<double, double> monitorRow{640, 386}, shareButton{852, 233}, cancelButton{430, 233};

using SendInput = std::function<Status(const char* method, GVariant* args)>;

// Runs `input` in a remote-desktop session of its own: a session moves
// Mutter's pointer in the coordinates of a screen-cast stream of the same
// session, whose path `input` gets.
Status withRemoteInput(GDBusConnection* bus, const std::function<Status(const SendInput&, const std::string&)>& input) {
    const std::string rdSession = std::string(remoteDesktop) + ".Session";
    auto session = callMutter(bus, remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop, "CreateSession",
                              nullptr, "(o)");
    if (!session) return std::unexpected(session.error());
    const std::string rd = objectPathIn(*session);
    auto id = callMutter(bus, remoteDesktop, rd, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", rdSession.c_str(), "SessionId"), "(v)");
    if (!id) return std::unexpected(id.error());
    VariantPtr idValue(g_variant_get_child_value(id->get(), 0));
    VariantPtr idText(g_variant_get_variant(idValue.get()));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_ref(idText.get()));
    auto cast = callMutter(bus, screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession",
                           g_variant_new("(a{sv})", &options), "(o)");
    if (!cast) return std::unexpected(cast.error());
    auto stream = callMutter(bus, screenCast, objectPathIn(*cast), std::string(screenCast) + ".Session",
                             "RecordMonitor", g_variant_new("(sa{sv})", "", nullptr), "(o)");
    if (!stream) return std::unexpected(stream.error());
    if (auto started = callMutter(bus, remoteDesktop, rd, rdSession, "Start", nullptr); !started)
        return std::unexpected(started.error());
    const SendInput send = [&](const char* method, GVariant* args) -> Status {
        auto reply = callMutter(bus, remoteDesktop, rd, rdSession, method, args);
        if (!reply) return std::unexpected(reply.error());
        return {};
    };
    Status result = input(send, objectPathIn(*stream));
    (void)callMutter(bus, remoteDesktop, rd, rdSession, "Stop", nullptr);
    return result;
}

Status clickAt(GDBusConnection* bus, std::pair<double, double> at) {
    return withRemoteInput(bus, [&](const SendInput& send, const std::string& stream) {
        Status result = send("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream.c_str(), at.first, at.second));
        std::this_thread::sleep_for(500ms);
        for (bool pressed : {true, false})
            if (result)
                result = send("NotifyPointerButton", g_variant_new("(ib)", 0x110 /* BTN_LEFT */, gboolean(pressed)));
        return result;
    });
}

}  // namespace

Status WaylandStack::clickInOrder(std::initializer_list<std::pair<double, double>> points) const {
    ConnectionPtr bus = connectToBus(busAddress());
    if (!bus) return fail("kein bus");
    for (auto at : points) {
        if (auto clicked = clickAt(bus.get(), at); !clicked) return clicked;
        std::this_thread::sleep_for(1s);
    }
    return {};
}

// The shell's top bar moves the dialog down by half its height; at scale 2
// every place is twice as far in the screen's pixels.
std::pair<double, double> WaylandStack::onDialog(std::pair<double, double> point) const {
    constexpr double shellTopBarShift = 15;
    if (desktop_ != Desktop::GnomeShell) return point;
    const double scale = options_.shellScale;
    return {point.first * scale, (point.second + shellTopBarShift) * scale};
}

Status WaylandStack::acceptScreenShare() const { return clickInOrder({onDialog(monitorRow), onDialog(shareButton)}); }

Status WaylandStack::declineScreenShare() const { return clickInOrder({onDialog(cancelButton)}); }

Status WaylandStack::leaveOverview() const {
    ConnectionPtr bus = connectToBus(busAddress());
    if (!bus) return fail("kein bus");
    constexpr unsigned escape = 0xff1b;
    return withRemoteInput(bus.get(), [](const SendInput& send, const std::string&) {
        Status result;
        for (bool pressed : {true, false})
            if (result) result = send("NotifyKeyboardKeysym", g_variant_new("(ub)", escape, gboolean(pressed)));
        return result;
    });
}
