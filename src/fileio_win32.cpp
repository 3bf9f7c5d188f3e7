// The file helpers on Windows: descriptors of the C runtime, opened in binary
// mode and not inherited by child processes; the atomic replacement through
// MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "fileio.h"
#include "win32error.h"
#include "win32security.h"
#include "win32text.h"

Result<UniqueFd> openRegularFile(const std::string& path) {
    // Asking first keeps devices and pipes ("CON", "\\.\pipe\...") from being
    // opened at all.
    std::error_code ec;
    const auto status = std::filesystem::status(toWide(path), ec);
    if (std::filesystem::is_directory(status)) return std::unexpected(osError("read", path, EISDIR));
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return fail(fmt::format("open {}: keine regulaere Datei", path));
    UniqueFd fd(_wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!fd) return std::unexpected(osError("open", path, errno));
    return fd;
}

namespace {

// A file name beside `target` that no other writer of this process or any
// other picks at the same time.
std::wstring temporaryName(const std::wstring& target) {
    static std::atomic<unsigned> counter{0};
    return target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
}

// Writes `data` to a new file and flushes it to the disk.
Status writeNewFile(const std::wstring& file, const std::string& target, std::string_view data) {
    UniqueHandle handle =
        ownFileHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(windowsError("open", target, GetLastError()));
    while (!data.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!WriteFile(handle.get(), data.data(), chunk, &written, nullptr))
            return std::unexpected(windowsError("write", target, GetLastError()));
        data.remove_prefix(written);
    }
    if (!FlushFileBuffers(handle.get())) return std::unexpected(windowsError("fsync", target, GetLastError()));
    return {};
}

}  // namespace

// Windows has no permission bits: a new file gets the access rights its
// folder passes on (owner-only in the output folder), so `newFileMode` is
// not used.
Status writeFileAtomic(const std::string& path, std::string_view data, int /*newFileMode*/) {
    std::error_code ec;
    std::filesystem::path target(toWide(path));
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec) return std::unexpected(osError("open", path, ec.value()));
    }
    // As with an in-place write, only a file we may write is replaced; a
    // folder cannot be opened for writing either.
    if (std::filesystem::exists(target, ec)) {
        const UniqueHandle probe =
            ownFileHandle(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe) return std::unexpected(windowsError("open", path, GetLastError()));
    }
    const std::wstring temporary = temporaryName(target.native());
    if (auto written = writeNewFile(temporary, path, data); !written) {
        DeleteFileW(temporary.c_str());
        return written;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::unexpected(windowsError("rename", path, code));
    }
    return {};
}

// A new file gets the owner-only DACL, as a new file gets 0600 on Linux.
AppendFile openAppendFile(const std::string& path) {
    OwnerOnlySecurity security(false);
    UniqueHandle handle = ownFileHandle(CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                    security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(handle.get(), &size)) return {};
    UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_WRONLY | _O_APPEND | _O_BINARY));
    if (!fd) return {};
    (void)handle.release();  // the descriptor owns it now
    return AppendFile{std::move(fd), std::uint64_t(size.QuadPart)};
}
