// Child processes on Linux: posix_spawn with one socket pair as the child's
// stdin and stdout (sends with MSG_NOSIGNAL, so a dead child gives EPIPE and
// never SIGPIPE), put under SCHED_IDLE as soon as it runs.
#include "os/childprocess.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

int msUntil(ChildProcess::Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Waits until the socket is ready for `events` or the deadline passes.
Status awaitReady(int fd, short events, ChildProcess::Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, msUntil(deadline));
        if (n > 0) return {};
        if (n == 0) return fail("hilfsprogramm antwortet nicht rechtzeitig", std::make_error_code(std::errc::timed_out));
        if (errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno), lastError());
    }
}

class LinuxChild final : public ChildProcess {
public:
    LinuxChild(pid_t pid, Fd socket) : pid_(pid), socket_(std::move(socket)) {}
    ~LinuxChild() override {
        if (pid_ > 0) {
            kill();
            (void)wait();
        }
    }

    Status write(std::span<const std::uint8_t> bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) { bytes = bytes.subspan(std::size_t(n)); continue; }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return fail(std::string("an hilfsprogramm schreiben: ") + std::strerror(errno), lastError());
            if (auto s = awaitReady(socket_.get(), POLLOUT, deadline); !s) return s;
        }
        return {};
    }

    Status read(std::span<std::uint8_t> bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            ssize_t n = ::recv(socket_.get(), bytes.data(), bytes.size(), 0);
            if (n > 0) { bytes = bytes.subspan(std::size_t(n)); continue; }
            if (n == 0) return fail("hilfsprogramm hat die verbindung beendet", std::make_error_code(std::errc::broken_pipe));
            if (errno != EAGAIN && errno != EINTR)
                return fail(std::string("von hilfsprogramm lesen: ") + std::strerror(errno), lastError());
            if (auto s = awaitReady(socket_.get(), POLLIN, deadline); !s) return s;
        }
        return {};
    }

    void kill() override {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    Result<int> wait() override {
        if (pid_ <= 0) return fail("hilfsprogramm wurde schon abgewartet");
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0)
            if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno), lastError());
        pid_ = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    std::int64_t pid() const override { return pid_; }

private:
    pid_t pid_;
    Fd socket_;
};

std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(additions.begin(), additions.end(), [&](const std::string& a) {
            return std::string_view(a).substr(0, a.find('=')) == name;
        });
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), additions.begin(), additions.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() { posix_spawn_file_actions_init(&actions); posix_spawnattr_init(&attr); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); posix_spawnattr_destroy(&attr); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// posix_spawn takes only the real-time policies and SCHED_OTHER, so the
// child gets SCHED_IDLE right after it starts; lowering one's own child's
// policy needs no privilege.
Status setIdle(pid_t pid) {
    sched_param param{};
    if (::sched_setscheduler(pid, SCHED_IDLE, &param) != 0)
        return fail(std::string("sched_setscheduler: ") + std::strerror(errno), lastError());
    return {};
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawnChild(const std::string& program, const ChildOptions& options) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(std::string("socketpair: ") + std::strerror(errno), lastError());
    Fd ours(pair[0]), theirs(pair[1]);
    if (::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK) != 0)
        return fail(std::string("fcntl: ") + std::strerror(errno), lastError());
    SpawnSetup setup;
    // dup2 onto 0 and 1 clears close-on-exec there; the originals close at exec.
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), 1);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envStrings = environmentWith(options.env);
    std::vector<char*> argv = pointers(argStrings), envp = pointers(envStrings);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return fail(program + " starten: " + std::strerror(rc), {rc, std::generic_category()});
    auto child = std::make_unique<LinuxChild>(pid, std::move(ours));
    if (options.idle)
        if (auto s = setIdle(pid); !s) return std::unexpected(s.error());
    return std::unique_ptr<ChildProcess>(std::move(child));
}

Result<std::string> executableDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("eigenes programm nicht auffindbar: " + ec.message(), ec);
    return exe.parent_path().string();
}
