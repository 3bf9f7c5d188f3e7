// Test helpers that differ on Windows.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <malloc.h>
#include <sddl.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/win32/win32security.h"
#include "support/testutil.h"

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

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("mervane-test-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be created");
}

std::size_t heapBytesInUse() {
    std::size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
}

// The C runtime reads TZ as a zone name and an offset ("CET-1CEST") with its
// own daylight-saving rule; the POSIX rule after the comma is not read.
ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    _putenv_s("TZ", tz.c_str());
    _tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    _putenv_s("TZ", saved_ ? saved_->c_str() : "");
    _tzset();
}

// An empty value removes a variable there.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    _putenv_s(name_.c_str(), value ? value : "");
}

ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), saved_ ? saved_->c_str() : ""); }

void setMode(const std::filesystem::path& path, unsigned mode) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms(mode), ec);
}

bool hasPermissionBits() { return false; }

bool runningAsRoot() { return false; }

bool makeFifo(const std::filesystem::path&) { return false; }

const char* const nullDevice = "NUL";

bool FileSizeLimit::available() { return false; }
FileSizeLimit::FileSizeLimit(std::uint64_t) {}
FileSizeLimit::~FileSizeLimit() = default;

int runUnprivileged(const std::function<int()>& body) { return body(); }
void handToUnprivileged(const std::filesystem::path&) {}

// Windows has no permission bits: a DACL whose entries all allow access to
// the current user or to the system account, the user's with full access,
// reads as 0700 for a folder and 0600 for a file; anything else as 0777.
// The system account is let through because Wine keeps a DACL as Unix
// permission bits and shows the owner-only one with that entry added.
unsigned fileMode(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return 0;
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, LocalFree);
    if (!dacl) return 0777;
    bool userHasAll = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) return 0777;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if (isCurrentUser(sid))
            userHasAll |= (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        else if (!IsWellKnownSid(sid, WinLocalSystemSid))
            return 0777;
    }
    if (!userHasAll) return 0777;
    return std::filesystem::is_directory(path) ? 0700 : 0600;
}

}  // namespace testutil
