#pragma once
// Errors and handles of the Windows API for the Windows back-ends.
#include <windows.h>

#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/error.h"

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
inline UniqueHandle ownFileHandle(HANDLE h) {
    return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// "<op> <path>: <system message>", with the Windows error code as the error
// code.
inline Error windowsError(std::string_view op, std::string_view path, DWORD code) {
    return Error{fmt::format("{} {}: {}", op, path, std::system_category().message(static_cast<int>(code))),
                 std::error_code(static_cast<int>(code), std::system_category())};
}
