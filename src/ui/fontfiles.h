#pragma once
// Where this platform keeps the text fonts.
#include <string>
#include <vector>

namespace ui {

// The main text font, most wanted first; the first one found is used.
std::vector<std::string> mainFontFiles();
// Every one found is merged under the main font, filling in the characters
// it lacks (Chinese, Japanese and Korean above all).
std::vector<std::string> fallbackFontFiles();

}  // namespace ui
