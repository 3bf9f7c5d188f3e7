#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "fileio_sys.h"
#include "win32text.h"

// The C runtime's descriptors in binary mode; paths are UTF-8 and go to the
// wide-character calls. Permission bits do not exist here: the owner-only
// DACL of the output folder is inherited by the files in it.
int sysOpen(const std::string& path, OpenFor purpose, int) {
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (purpose) {
        case OpenFor::Reading: flags |= _O_RDONLY; break;
        case OpenFor::Replacing: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
        case OpenFor::Appending: flags |= _O_WRONLY | _O_CREAT | _O_APPEND; break;
    }
    return _wopen(toWide(path).c_str(), flags, _S_IREAD | _S_IWRITE);
}

// The runtime takes at most INT_MAX bytes per call; callers loop.
std::int64_t sysRead(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}
std::int64_t sysWrite(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}
int sysClose(int fd) { return _close(fd); }
