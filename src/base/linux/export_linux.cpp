// A new owner-only file for writing, as the ZIP export creates its archive,
// and the rename that gives the finished archive its name.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/privatefs.h"

namespace {

std::unexpected<Error> fileError(const std::string& path, int err) {
    return fail(path + ": " + std::strerror(err), std::error_code(err, std::generic_category()));
}

}  // namespace

Result<std::FILE*> createNewPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fileError(path, errno);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        return fileError(path, err);
    }
    return file;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return fileError(to, errno);
    // A file system without that flag: a second link fails where a name
    // exists, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) return fileError(to, errno);
    ::unlink(from.c_str());
    return {};
}
