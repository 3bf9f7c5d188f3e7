#include "fontfiles.h"

namespace ui {

std::vector<std::string> fontFileCandidates() { return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}; }

}  // namespace ui
