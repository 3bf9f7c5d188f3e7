#pragma once
// Where this platform keeps the text fonts.
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A listed file that does not exist is taken from the program's own copy
// when it carries one (see builtInFont).

// The main text font, most wanted first; the first one found is used.
std::vector<std::string> mainFontFiles();
// Every one found is merged under the main font, filling in the characters
// it lacks (Chinese, Japanese and Korean above all).
std::vector<std::string> fallbackFontFiles();

// The bytes of the font file named `fileName` (no folder) that the program
// carries in itself for the life of the process, or empty where it carries
// none (always on Linux, where the package depends on the fonts).
std::string_view builtInFont(std::string_view fileName);

}  // namespace ui
