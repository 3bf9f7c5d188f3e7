// A new owner-only file for writing, as the ZIP export creates its archive,
// and the rename that gives the finished archive its name.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "base/privatefs.h"
#include "base/win32/win32security.h"
#include "base/win32/win32text.h"

namespace {

std::unexpected<Error> fileError(const std::string& path, DWORD code) {
    // Callers tell "already there" by the portable condition.
    const std::error_code ec = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                                   ? std::make_error_code(std::errc::file_exists)
                                   : std::error_code(static_cast<int>(code), std::system_category());
    return fail(path + ": " + std::system_category().message(static_cast<int>(code)), ec);
}

}  // namespace

Result<std::FILE*> createNewPrivateFile(const std::string& path) {
    OwnerOnlySecurity security(false);
    HANDLE handle = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fileError(path, GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return fileError(path, ERROR_INVALID_HANDLE);
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        _close(fd);
        return fileError(path, ERROR_INVALID_HANDLE);
    }
    return file;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move.
    if (MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return fileError(to, GetLastError());
}
