#include <windows.h>

#include "base/win32/win32text.h"
#include "ui/fontfiles.h"

namespace ui {

namespace {

// The folder of the running program, with a trailing backslash.
std::string programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return toUtf8(folder);
}

std::string fontsFolder() {
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    return toUtf8(std::wstring_view(windows, n)) + "\\Fonts\\";
}

}  // namespace

// Segoe UI as every Windows 10 has it; else the DejaVu Sans that the build
// puts beside the program.
std::vector<std::string> mainFontFiles() {
    return {fontsFolder() + "segoeui.ttf", programFolder() + "DejaVuSans.ttf", fontsFolder() + "DejaVuSans.ttf"};
}

// Microsoft YaHei for Chinese, Yu Gothic for Japanese, Malgun Gothic for
// Korean; else the Droid Sans Fallback beside the program.
std::vector<std::string> fallbackFontFiles() {
    return {fontsFolder() + "msyh.ttc", fontsFolder() + "YuGothR.ttc", fontsFolder() + "malgun.ttf",
            programFolder() + "DroidSansFallbackFull.ttf"};
}

}  // namespace ui
