// The data folder on Windows: %LOCALAPPDATA%\mervane, the counterpart of the
// Linux launcher's XDG data folder, for the installed program.
#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <string>

#include "base/privatefs.h"
#include "base/win32/win32text.h"
#include "os/datafolder.h"

namespace {

std::filesystem::path localAppData() {
    PWSTR path = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) folder = path;
    CoTaskMemFree(path);
    return folder;
}

std::filesystem::path programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// Paths on Windows compare without regard to case.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A file can be made there (and is gone again at once).
bool workingFolderWritable() {
    const std::wstring probe = L"mervane-write-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool needsDataFolder(const std::filesystem::path& appData) {
    if (samePath(programFolder(), appData / "Programs" / "mervane")) return true;
    std::error_code ec;
    return !std::filesystem::exists("config.yaml", ec) && !workingFolderWritable();
}

}  // namespace

Status enterDataFolder() {
    const std::filesystem::path appData = localAppData();
    if (appData.empty() || !needsDataFolder(appData)) return {};
    const std::filesystem::path folder = appData / "mervane";
    if (Status made = makePrivateDirs(toUtf8(folder.wstring())); !made) return made;
    if (!SetCurrentDirectoryW(folder.c_str())) return fail("SetCurrentDirectoryW failed: " + toUtf8(folder.wstring()));
    return {};
}
