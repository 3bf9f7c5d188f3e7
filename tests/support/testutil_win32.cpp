// Test helpers that differ on Windows.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "support/testutil.h"
#include "win32security.h"

namespace testutil {

namespace {

bool isCurrentUser(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return false;
    const bool same = currentUserSid() == text;
    LocalFree(text);
    return same;
}

}  // namespace

// Windows has no permission bits: the owner-only DACL (protected, one entry
// granting the current user full access) reads as 0700 for a folder and 0600
// for a file; anything else as 0777.
unsigned fileMode(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return 0;
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    void* ace = nullptr;
    const bool ownerOnly = dacl && (control & SE_DACL_PROTECTED) && dacl->AceCount == 1 && GetAce(dacl, 0, &ace) &&
                           static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                           (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
                           isCurrentUser(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    if (!ownerOnly) return 0777;
    return std::filesystem::is_directory(path) ? 0700 : 0600;
}

}  // namespace testutil
