// Test helpers on Linux: temporary folders, permission bits, the time zone
// and spawned processes.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "support/testutil.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count; its allocator replaces malloc's.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testutil {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mervane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

unsigned fileMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

void setMode(const std::filesystem::path& path, unsigned mode) { ::chmod(path.c_str(), mode_t(mode)); }

bool hasPermissionBits() { return true; }

bool runningAsRoot() { return geteuid() == 0; }

bool makeFifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0; }

const char* const nullDevice = "/dev/null";

bool FileSizeLimit::available() { return true; }

// Past the limit a write fails with EFBIG instead of the process getting
// SIGXFSZ.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedLimit_ = limit.rlim_cur;
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(savedLimit_);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler_);
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
        setenv(name_.c_str(), value, 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

namespace {

bool entryNames(std::string_view entry, std::string_view name) {
    return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
}

}  // namespace

// The test's environment with the options' variables replaced or removed.
std::vector<std::string> mergedEnvironment(const ProcessOptions& opts) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool dropped = std::ranges::any_of(opts.env, [&](const auto& var) { return entryNames(entry, var.first); }) ||
                       std::ranges::any_of(opts.unsetEnv, [&](const auto& name) { return entryNames(entry, name); });
        if (!dropped) env.emplace_back(entry);
    }
    for (const auto& [name, value] : opts.env) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> cStringPointers(std::vector<std::string>& texts) {
    std::vector<char*> ptrs;
    for (auto& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

std::vector<std::string> dyingWithTest(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    return argv;
}

ChildProcess::ChildProcess(const std::string& exe, const ProcessOptions& opts) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    argv = dyingWithTest(std::move(argv));
    std::vector<std::string> env = mergedEnvironment(opts);
    auto argvPtrs = cStringPointers(argv);
    auto envPtrs = cStringPointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputDir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, outputDir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
    int rc = posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + exe);
}

ChildProcess::~ChildProcess() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

void ChildProcess::sendSignal(int sig) const {
    if (!reaped_) ::kill(pid_, sig);
}

std::string ChildProcess::stderrSoFar() const { return readFile(outputDir_.file("stderr")); }

std::optional<ProcessResult> ChildProcess::wait(std::chrono::milliseconds timeout) {
    int status = 0;
    bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return std::nullopt;
    reaped_ = true;
    ProcessResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = readFile(outputDir_.file("stdout"));
    result.err = readFile(outputDir_.file("stderr"));
    return result;
}

ProcessResult runProcess(const std::string& exe, const ProcessOptions& opts, std::chrono::milliseconds timeout) {
    ChildProcess child(exe, opts);
    if (auto result = child.wait(timeout)) return *result;
    ProcessResult killed;
    killed.err = "timed out: " + child.stderrSoFar();
    return killed;  // the destructor kills and reaps the child
}

int runUnprivileged(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

void handToUnprivileged(const std::filesystem::path& dir) {
    if (geteuid() != 0) return;
    (void)!chown(dir.c_str(), 65534, 65534);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        (void)!chown(entry.path().c_str(), 65534, 65534);
}

}  // namespace testutil
