// On Windows the language data ships beside the program, in "tessdata".
#include <windows.h>

#include <string>

#include "os/tessdata.h"

std::filesystem::path defaultTessdataDir() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(n);
    return std::filesystem::path(path).parent_path() / "tessdata";
}
