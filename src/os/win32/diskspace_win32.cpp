#include <windows.h>

#include "os/diskspace.h"

Result<DiskSpace> getDiskSpace(const std::string& path) {
    int wide = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (wide <= 0) return fail("MultiByteToWideChar failed");
    std::wstring widePath(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, widePath.data(), wide);
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(widePath.c_str(), &available, &total, nullptr)) return fail("GetDiskFreeSpaceExW failed");
    return DiskSpace{available.QuadPart, total.QuadPart};
}
