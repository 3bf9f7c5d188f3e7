#pragma once
// DejaVu Sans rasterised by FreeType at each text size the views use,
// scaled by the display scale, with a fallback font merged in for scripts
// DejaVu lacks. Text is measured with the same glyphs that are drawn.
//
// The atlas holds only the characters in use: the library has no glyphs
// made on demand, so each frame's texts are checked for characters the
// atlas lacks, and the atlas is built again with them.
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ui/geom.h"

namespace ui {

inline constexpr float textSizesSp[] = {12, 13, 14, 16, 20};

class Fonts {
public:
    Fonts();

    // Rebuilds `atlas` for the display scale with every character learned so far.
    Status build(ImFontAtlas& atlas, float scale);
    // Notes the characters of `text` (UTF-8); true when one of them is new,
    // so the atlas must be built again to draw it.
    bool learn(std::string_view text);

    // The font rasterised nearest to `px`.
    ImFont* font(float px) const;
    // Size of `text` at `px`, wrapped at `wrapWidth` when above 0.
    PointF measure(std::string_view text, float px, float wrapWidth = 0) const;
    float lineHeight(float px) const;

private:
    Status loadFiles();

    // Font files read once, the main font first, then fallbacks; every size
    // and every rebuild uses the same bytes.
    std::vector<std::string> files_;
    ImFontGlyphRangesBuilder chars_;
    ImVector<ImWchar> ranges_;
    std::vector<ImFont*> fonts_;
};

}  // namespace ui
