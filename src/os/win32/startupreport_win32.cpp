// Start-up messages on Windows: a GUI program started from Explorer or the
// Start menu has no standard streams, and text written there is lost.
#include <windows.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/win32/win32text.h"
#include "os/startupreport.h"

namespace {

// A console, a file or a pipe: someone reads what goes there.
bool streamAttached(DWORD which) {
    HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(stream);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

void showInBox(std::string_view text, UINT icon) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    MessageBoxW(nullptr, toWide(text).c_str(), L"Mervane", MB_OK | MB_SETFOREGROUND | icon);
}

void report(std::string_view text, DWORD which, std::FILE* stream, UINT icon) {
    if (streamAttached(which)) {
        fmt::print(stream, "{}", text);
        std::fflush(stream);
    } else {
        showInBox(text, icon);
    }
}

}  // namespace

void reportStartupFailure(std::string_view text) { report(text, STD_ERROR_HANDLE, stderr, MB_ICONERROR); }

void reportStartupInfo(std::string_view text) { report(text, STD_OUTPUT_HANDLE, stdout, MB_ICONINFORMATION); }
