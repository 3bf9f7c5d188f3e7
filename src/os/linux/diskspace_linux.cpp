#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "os/diskspace.h"

Result<DiskSpace> getDiskSpace(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) {
        int err = errno;
        return fail(std::string("statvfs: ") + std::strerror(err), std::error_code(err, std::generic_category()));
    }
    // f_bavail, not f_bfree: the blocks kept for root are not ours to fill.
    return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                     static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}
