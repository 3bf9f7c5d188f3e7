#include <fcntl.h>
#include <unistd.h>

#include "fileio_sys.h"

int sysOpen(const std::string& path, OpenFor purpose, int mode) {
    int flags = O_CLOEXEC;
    switch (purpose) {
        case OpenFor::Reading: flags |= O_RDONLY; break;
        case OpenFor::Replacing: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenFor::Appending: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    return ::open(path.c_str(), flags, mode);
}

std::int64_t sysRead(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
std::int64_t sysWrite(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int sysClose(int fd) { return ::close(fd); }
