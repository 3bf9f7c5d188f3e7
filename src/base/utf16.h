#pragma once
// UTF-16 text of the Windows API to and from UTF-8.
#include <string>
#include <string_view>

// A unit that is not part of a valid surrogate pair becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
