#include "base/privatefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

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

Status claimPrivatePath(const std::string& path, bool tighten) {
    // Opened, not looked up by name, so the checks and the change concern
    // the same object; O_NONBLOCK keeps a FIFO from stalling the start.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    // Nothing there, or a level above is no folder: what creates it fails.
    if (!fd && (errno == ENOENT || errno == ENOTDIR)) return {};
    if (!fd && errno == ELOOP) return fail(fmt::format("{}: ist ein symbolischer Link", path));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(osError("open", path, errno));
    if (st.st_uid != ::geteuid()) return fail(fmt::format("{}: gehoert einem anderen Benutzer", path));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(fmt::format("{}: weder Ordner noch Datei", path));
    mode_t mode = st.st_mode & 07777;
    // Only the group's and others' bits go: a file the user made read-only
    // stays read-only.
    if (tighten && (mode & 077) && ::fchmod(fd.get(), mode & ~mode_t(077)) == 0) mode &= ~mode_t(077);
    // The user's own group is the user; any other group is others.
    const bool othersWrite = (mode & S_IWOTH) || ((mode & S_IWGRP) && st.st_gid != ::getegid());
    if (othersWrite) return fail(fmt::format("{}: auch fuer andere Benutzer beschreibbar", path));
    return {};
}

Status createPrivateFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd || errno == EEXIST) return {};
    return std::unexpected(osError("open", path, errno));
}
