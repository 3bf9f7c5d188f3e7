// Text fonts on Windows: the system's, else the copies inside the program.
#include <windows.h>

#include <utility>

#include "base/win32/win32text.h"
#include "ui/fontfiles.h"

namespace ui {

namespace {

std::string fontsFolder() {
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    return toUtf8(std::wstring_view(windows, n)) + "\\Fonts\\";
}

// The resource names of resources/fonts.rc.
constexpr std::pair<std::string_view, const wchar_t*> builtInFonts[] = {
    {"DejaVuSans.ttf", L"FONT_DEJAVUSANS"},
    {"DroidSansFallbackFull.ttf", L"FONT_DROIDSANSFALLBACK"},
};

}  // namespace

// Segoe UI as every Windows 10 has it; else DejaVu Sans.
std::vector<std::string> mainFontFiles() { return {fontsFolder() + "segoeui.ttf", fontsFolder() + "DejaVuSans.ttf"}; }

// Microsoft YaHei for Chinese, Yu Gothic for Japanese, Malgun Gothic for
// Korean; else Droid Sans Fallback.
std::vector<std::string> fallbackFontFiles() {
    return {fontsFolder() + "msyh.ttc", fontsFolder() + "YuGothR.ttc", fontsFolder() + "malgun.ttf",
            fontsFolder() + "DroidSansFallbackFull.ttf"};
}

// A resource stays mapped while the program runs; it needs no freeing.
std::string_view builtInFont(std::string_view fileName) {
    for (const auto& [name, resource] : builtInFonts) {
        if (name != fileName) continue;
        HMODULE program = GetModuleHandleW(nullptr);
        HRSRC found = FindResourceW(program, resource, RT_RCDATA);
        HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (!bytes) return {};
        return {static_cast<const char*>(bytes), SizeofResource(program, found)};
    }
    return {};
}

}  // namespace ui
