// Process-level OS calls on Linux: single instance and the quit signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fileio.h"
#include "os/winapi.h"

namespace {

constexpr const char* lockFileName = "Orvexa_SingleInstance_v1.lock";

// Held for the whole process; the kernel drops the lock when it ends.
UniqueFd instanceLock;
// Why neither the runtime folder nor the temp folder could hold the lock.
std::string guardProblem;

// An absolute path from the environment, or nothing.
std::string absoluteEnvPath(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// A per-user folder in the temp directory ($TMPDIR, else /tmp) for systems
// without XDG_RUNTIME_DIR. It must be ours, private and a real directory, or
// another account could hold our lock or swap in a symlink.
std::string privateTmpFolder() {
    std::string base = absoluteEnvPath("TMPDIR");
    const std::string dir = (base.empty() ? "/tmp" : base) + "/mervane-" + std::to_string(::getuid());
    struct stat st {};
    if ((::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(dir.c_str(), &st) != 0) {
        guardProblem = dir + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        guardProblem = dir + ": kein privater Ordner dieses Benutzers";
        return {};
    }
    return dir;
}

UniqueFd openLockFile(const std::string& dir) {
    if (dir.empty()) return {};
    const std::string path = dir + "/" + lockFileName;
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The terminal the program was started from closed: end as for SIGTERM.
    sigaddset(&set, SIGHUP);
    return set;
}


bool lockOrOtherInstance(UniqueFd fd) {
    // A lock file that cannot be locked guards nothing: run as the only one.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    instanceLock = std::move(fd);
    return true;
}

}  // namespace

bool acquireSingleInstance() {
    UniqueFd fd = openLockFile(absoluteEnvPath("XDG_RUNTIME_DIR"));
    if (!fd) fd = openLockFile(privateTmpFolder());
    // Start-up falls back to acquireSingleInstanceIn once it knows the
    // output folder.
    if (!fd) return true;
    guardProblem.clear();
    return lockOrOtherInstance(std::move(fd));
}

std::string singleInstanceProblem() { return guardProblem; }

bool acquireSingleInstanceIn(const std::string& dir) {
    UniqueFd fd = openLockFile(dir);
    if (!fd) return true;
    return lockOrOtherInstance(std::move(fd));
}

void blockQuitSignals() {
    sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForQuitSignal() {
    sigset_t set = quitSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}
