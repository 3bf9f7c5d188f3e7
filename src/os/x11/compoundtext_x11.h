#pragma once
// COMPOUND_TEXT, the ISO 2022 profile of X11 text properties (WM_NAME as set
// by older toolkits and by xterm for texts beyond Latin-1), to UTF-8.
#include <string>
#include <string_view>

// Characters of character sets that cannot be converted become U+FFFD.
// Control characters pass through unchanged.
std::string compoundTextToUtf8(std::string_view text);
