// The visible top-level windows on Windows: EnumWindows in Z order, without
// hidden, minimised and cloaked windows (those of other virtual desktops
// and suspended store apps, which EnumWindows still reports as visible),
// and which of them is the recorder's own.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>
#include <string_view>

#include "os/win32/screen_win32.h"

namespace {

std::string utf8(const wchar_t* text, int length) {
    if (length <= 0) return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string processFileName(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return "";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return "";
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::string name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        std::wstring_view full(path, size);
        auto slash = full.find_last_of(L"\\/");
        std::wstring_view file = slash == std::wstring_view::npos ? full : full.substr(slash + 1);
        name = utf8(file.data(), static_cast<int>(file.size()));
    }
    CloseHandle(process);
    return name;
}

bool isShown(HWND window) {
    if (!IsWindowVisible(window) || IsIconic(window)) return false;
    DWORD cloaked = 0;
    if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked) return false;
    return true;
}

// The recorder's own window needs no black where the system already keeps
// it out of every capture (Windows 10 2004 and later).
bool needsBlackOut(HWND window) {
    DWORD affinity = WDA_NONE;
    if (!isOwnWindow(window)) return false;
    return !GetWindowDisplayAffinity(window, &affinity) || affinity != WDA_EXCLUDEFROMCAPTURE;
}

BOOL CALLBACK collect(HWND window, LPARAM param) {
    if (!isShown(window)) return TRUE;
    RECT r{};
    if (!GetWindowRect(window, &r)) return TRUE;
    wchar_t title[512];
    int length = GetWindowTextW(window, title, 512);
    auto& out = *reinterpret_cast<std::vector<DesktopWindow>*>(param);
    out.push_back({{r.left, r.top, r.right - r.left, r.bottom - r.top}, utf8(title, length), processFileName(window),
                   needsBlackOut(window)});
    return TRUE;
}

}  // namespace

bool isOwnWindow(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId()) return false;
    wchar_t className[16] = {};
    return GetClassNameW(window, className, 16) > 0 && std::wstring_view(className) == L"SDL_app";
}

Result<std::vector<DesktopWindow>> listWin32Windows() {
    std::vector<DesktopWindow> windows;
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&windows))) return fail("EnumWindows failed");
    std::ranges::reverse(windows);  // EnumWindows goes from the top down
    return windows;
}
