// A new owner-only file for writing, as the ZIP export creates its archive.
#include <fcntl.h>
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
