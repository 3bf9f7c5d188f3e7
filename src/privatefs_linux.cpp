#include "privatefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fileio.h"

namespace {

Status makeOneDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", dir, err == EEXIST ? ENOTDIR : err));
}

}  // namespace

Status makePrivateDirs(const std::string& dir) {
    std::filesystem::path prefix;
    for (const auto& part : std::filesystem::path(dir)) {
        prefix /= part;
        if (part.empty()) continue;  // a trailing separator
        if (auto made = makeOneDir(prefix.string()); !made) return made;
    }
    return {};
}

Status createPrivateFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd || errno == EEXIST) return {};
    return std::unexpected(osError("open", path, errno));
}
