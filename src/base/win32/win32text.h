#pragma once
// Text conversions for the Windows back-ends, where wchar_t is a UTF-16 unit.
#include <cwchar>
#include <string>
#include <string_view>

#include "base/utf16.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::string toUtf8(std::wstring_view text) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::wstring toWide(std::string_view text) {
    const std::u16string wide = utf8ToUtf16(text);
    return std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}
