#pragma once
// Owner-only access for the files that hold the user's screen history.
#include <windows.h>

#include <memory>
#include <string>

// The SID of the user this process runs as, as text ("S-1-5-21-..."); empty
// when it cannot be read.
std::wstring currentUserSid();

// A security descriptor whose protected DACL grants full access to the
// current user alone; folders pass it on to what is created inside them.
class OwnerOnlySecurity {
public:
    explicit OwnerOnlySecurity(bool folder);
    // Null when the descriptor could not be built: the object then gets the
    // default security of its parent folder.
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    struct LocalFreeDeleter {
        void operator()(void* p) const { LocalFree(p); }
    };
    std::unique_ptr<void, LocalFreeDeleter> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};
