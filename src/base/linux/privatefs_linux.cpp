#include "base/privatefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/fileio.h"

namespace {

// True when the folder was created, false when it was there already.
Result<bool> makeOneDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return std::unexpected(osError("mkdir", dir, err == EEXIST ? ENOTDIR : err));
}

}  // namespace

Status makePrivateDirs(const std::string& dir) {
    std::vector<std::string> created;
    std::filesystem::path prefix;
    for (const auto& part : std::filesystem::path(dir)) {
        prefix /= part;
        if (part.empty()) continue;  // a trailing separator
        auto made = makeOneDir(prefix.string());
        if (!made) {
            // A path too long or a blocked level halfway down must not leave
            // a trail of empty folders behind.
            for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
            return std::unexpected(made.error());
        }
        if (*made) created.push_back(prefix.string());
    }
    return {};
}

void restrictToOwner(const std::string& path) {
    // Opened, not looked up by name, so the checks and the change concern
    // the same object; O_NONBLOCK keeps a FIFO from stalling the start.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
    // Only the group's and others' bits go: a file the user made read-only
    // stays read-only.
    if (st.st_mode & 077) (void)::fchmod(fd.get(), st.st_mode & 0700);
}

Status createPrivateFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd || errno == EEXIST) return {};
    return std::unexpected(osError("open", path, errno));
}
