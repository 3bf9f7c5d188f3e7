#include "base/privatefs.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/fileio.h"
#include "base/win32/win32error.h"
#include "base/win32/win32security.h"
#include "base/win32/win32text.h"

std::wstring currentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

OwnerOnlySecurity::OwnerOnlySecurity(bool folder) {
    const std::wstring sid = currentUserSid();
    if (sid.empty()) return;
    // P: protected, nothing inherited from the parent; OICI: files and
    // folders created inside get the same entry.
    const std::wstring sddl = L"D:P(A;" + std::wstring(folder ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return;
    descriptor_.reset(descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor;
    attributes_.bInheritHandle = FALSE;
}

namespace {

// What CreateDirectoryW takes without the "\\?\" prefix: room is left for
// an 8.3 file name inside.
constexpr std::size_t maxFolderPath = MAX_PATH - 12;

// True when the folder was created, false when it was there already.
Result<bool> makeOneDir(const std::filesystem::path& dir) {
    OwnerOnlySecurity security(true);
    if (CreateDirectoryW(dir.c_str(), security.attributes())) return true;
    const DWORD code = GetLastError();
    std::error_code ec;
    if (code == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(dir, ec)) return false;
    return std::unexpected(windowsError("mkdir", toUtf8(dir.native()), code));
}

}  // namespace

Status makePrivateDirs(const std::string& dir) {
    const std::filesystem::path full(toWide(dir));
    // Longer paths need the "\\?\" form; refused before anything is made.
    if (full.native().size() > maxFolderPath) return std::unexpected(osError("mkdir", dir, ENAMETOOLONG));
    std::vector<std::filesystem::path> created;
    std::filesystem::path prefix;
    for (const auto& part : full) {
        prefix /= part;
        if (part.empty() || !part.has_filename() || part == prefix.root_path()) continue;
        auto made = makeOneDir(prefix);
        if (!made) {
            // A blocked level halfway down must not leave a trail of empty
            // folders behind.
            for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
            return std::unexpected(made.error());
        }
        if (*made) created.push_back(prefix);
    }
    return {};
}

Status createPrivateFile(const std::string& path) {
    OwnerOnlySecurity security(false);
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return {};
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
    return std::unexpected(windowsError("open", path, code));
}

namespace {

bool ownedByCurrentUser(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    wchar_t* text = nullptr;
    const bool mine = ConvertSidToStringSidW(owner, &text) && currentUserSid() == text;
    LocalFree(text);
    LocalFree(descriptor);
    return mine;
}

}  // namespace

// Replaces the DACL of the user's own folder or file with the owner-only one,
// which is what taking the rights of group and others means here. The
// descriptor carries the protected flag, so nothing is inherited from the
// parent any more.
Status claimPrivatePath(const std::string& path, bool tighten) {
    if (!tighten) return {};
    const std::wstring wide = toWide(path);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(wide, ec);
    const bool folder = std::filesystem::is_directory(status);
    if ((!folder && !std::filesystem::is_regular_file(status)) || !ownedByCurrentUser(wide)) return {};
    OwnerOnlySecurity security(folder);
    if (!security.attributes()) return {};
    SetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, security.attributes()->lpSecurityDescriptor);
    return {};
}
