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
#include <vector>

#include <fmt/format.h>

#include "base/fileio.h"
#include "base/win32/win32error.h"
#include "base/win32/win32security.h"
#include "base/win32/win32text.h"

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
    // Device names ("NUL", "COM1") are not seen as files by the first test.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd.get()))) != FILE_TYPE_DISK)
        return fail(fmt::format("open {}: keine regulaere Datei", path));
    return fd;
}

namespace {

// A file name beside `target` that no other writer of this process or any
// other picks at the same time.
std::wstring temporaryName(const std::wstring& target) {
    static std::atomic<unsigned> counter{0};
    return target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
}

// The access rights of an existing file, to carry over to its replacement.
std::vector<std::byte> securityOf(const std::wstring& file) {
    constexpr SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    GetFileSecurityW(file.c_str(), what, nullptr, 0, &size);
    std::vector<std::byte> descriptor(size);
    if (size == 0 || !GetFileSecurityW(file.c_str(), what, descriptor.data(), size, &size)) return {};
    return descriptor;
}

// Writes `data` to a new file with the given security (null: what the folder
// passes on) and flushes it to the disk.
Status writeNewFile(const std::wstring& file, const std::string& target, std::string_view data,
                    SECURITY_ATTRIBUTES* security) {
    UniqueHandle handle = ownFileHandle(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// Windows has no permission bits. A replaced file keeps its access rights;
// a new one is owner-only when `newFileMode` gives group and others nothing,
// else it gets what its folder passes on.
Status writeFileAtomic(const std::string& path, std::string_view data, int newFileMode) {
    std::error_code ec;
    std::filesystem::path target(toWide(path));
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::weakly_canonical(target, ec);
        if (ec) return std::unexpected(osError("open", path, ec.value()));
    }
    if (std::filesystem::is_directory(target, ec)) return std::unexpected(osError("open", path, EISDIR));
    // As with an in-place write, only a file we may write is replaced.
    const bool replacing = std::filesystem::exists(target, ec);
    if (replacing) {
        const UniqueHandle probe =
            ownFileHandle(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe) return std::unexpected(windowsError("open", path, GetLastError()));
    }
    const std::wstring temporary = temporaryName(target.native());
    OwnerOnlySecurity ownerOnly(false);
    const bool newAndPrivate = !replacing && (newFileMode & 077) == 0;
    if (auto written = writeNewFile(temporary, path, data, newAndPrivate ? ownerOnly.attributes() : nullptr); !written) {
        DeleteFileW(temporary.c_str());
        return written;
    }
    // A file system without access rights (FAT, some network shares) has
    // none to carry over; the replacement then has what the folder gives.
    // Rights that exist but cannot be carried over stop the replacement:
    // it might be readable by more users than the file it replaces.
    if (replacing) {
        std::vector<std::byte> rights = securityOf(target.native());
        if (!rights.empty() && !SetFileSecurityW(temporary.c_str(), DACL_SECURITY_INFORMATION, rights.data())) {
            const DWORD code = GetLastError();
            DeleteFileW(temporary.c_str());
            return std::unexpected(windowsError("open", path, code));
        }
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
