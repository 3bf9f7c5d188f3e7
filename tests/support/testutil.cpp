#include "support/testutil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testutil {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mervane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only parts behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

unsigned fileMode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::vector<unsigned char> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    return bytes;
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                                int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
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

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

ScopedWorkingDir::ScopedWorkingDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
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

}  // namespace testutil
