#include "ui/fontfiles.h"

namespace ui {

std::vector<std::string> mainFontFiles() { return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}; }

std::vector<std::string> fallbackFontFiles() {
    return {
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    };
}

std::string_view builtInFont(std::string_view) { return {}; }

}  // namespace ui
