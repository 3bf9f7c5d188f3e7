#pragma once
// Where this platform keeps the text font, most wanted first.
#include <string>
#include <vector>

namespace ui {

std::vector<std::string> fontFileCandidates();

}  // namespace ui
