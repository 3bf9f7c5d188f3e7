#pragma once
// Helpers shared by the tests: temporary directories, small file access and
// running programs with their output captured.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// A fresh directory under the system's temp dir, removed with its contents
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// The permission bits (mode & 0777) of a file or directory.
unsigned fileMode(const std::filesystem::path& path);
// Sets them; on Windows only the owner's write bit counts, as the read-only
// flag.
void setMode(const std::filesystem::path& path, unsigned mode);
// True where files carry permission bits that bind their owner (Linux);
// false on Windows, which has only the read-only flag.
bool hasPermissionBits();
// True when the tests run with the right to read and write any file (root).
bool runningAsRoot();

// Makes a FIFO at `path`: false where the system has none (Windows).
bool makeFifo(const std::filesystem::path& path);
// The device that reads as empty.
extern const char* const nullDevice;

// Writes beyond `bytes` into any file fail while the object lives, as on a
// full disk. Only where the system can limit the size of the files a process
// writes (Linux); elsewhere `available()` is false and nothing is limited.
class FileSizeLimit {
public:
    static bool available();
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t savedLimit_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// Bytes that do not compress, like JPEG data; the same for the same seed.
std::vector<unsigned char> randomBytes(std::size_t size, unsigned seed);

// A local calendar time, as the clock on the wall shows it.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                                int millis = 0);

// Sets the process's time zone (TZ, a zone name or a POSIX rule) for the
// life of the object; the previous setting comes back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// Sets an environment variable (or removes it, with no value) for the life
// of the object; the previous value (or its absence) comes back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Central European time, with daylight saving from the last Sunday of March
// to the last Sunday of October: a fixed zone for tests of local days.
inline constexpr const char* centralEuropeTz = "CET-1CEST,M3.5.0,M10.5.0/3";

// Bytes the program has allocated and not yet freed.
std::size_t heapBytesInUse();

// True when `cond` held within `timeout` (checked every 10 ms).
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

struct ProcessOptions {
    std::vector<std::string> args;           // after the program name
    std::filesystem::path cwd;               // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    std::vector<std::string> unsetEnv{};                    // removed
};

struct ProcessResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
};

// A started program whose standard output and error go to files. The
// destructor kills (SIGKILL) and reaps it if it still runs: only the process
// this object started is ever touched.
class ChildProcess {
public:
    ChildProcess(const std::string& exe, const ProcessOptions& opts);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int sig) const;
    // The result once the process has ended, or nothing after `timeout`.
    std::optional<ProcessResult> wait(std::chrono::milliseconds timeout);
    std::string stderrSoFar() const;

private:
    TempDir outputDir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs a program to its end (killed after `timeout`) and captures its output.
ProcessResult runProcess(const std::string& exe, const ProcessOptions& opts,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The test's environment with the options' variables replaced or removed.
std::vector<std::string> mergedEnvironment(const ProcessOptions& opts);
// argv/envp-style pointers into `texts`, ending with a null pointer.
std::vector<char*> cStringPointers(std::vector<std::string>& texts);

// The command line that runs `argv` so that it is killed when the test
// process dies: a test that crashes must not leave servers or programs
// behind that keep ctest waiting on their output.
std::vector<std::string> dyingWithTest(std::vector<std::string> argv);

// Makes `dir` the working directory for the lifetime of the object.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path saved_;
};

// Runs `body` without root's right to write any file: on Linux in a forked
// child (as "nobody" when the tests run as root), whose exit status is the
// result, 90 when dropping root failed; on Windows, where nothing passes
// over the read-only flag, in this process.
int runUnprivileged(const std::function<int()>& body);
// Gives `dir` and everything in it to the user runUnprivileged runs as, so
// that it finds them its own (as root on Linux; elsewhere nothing changes).
void handToUnprivileged(const std::filesystem::path& dir);

}  // namespace testutil
