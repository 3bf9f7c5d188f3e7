#pragma once
// DejaVu Sans rasterised by FreeType at each text size the views use,
// scaled by the display scale. Text is measured with the same glyphs that
// are drawn.
#include <string_view>
#include <vector>

#include "error.h"
#include "geom.h"

struct ImFont;
struct ImFontAtlas;

namespace ui {

inline constexpr float textSizesSp[] = {12, 13, 14, 16, 20};

class Fonts {
public:
    // Rebuilds `atlas` for the display scale.
    Status build(ImFontAtlas& atlas, float scale);

    // The font rasterised nearest to `px`.
    ImFont* font(float px) const;
    // Size of `text` at `px`, wrapped at `wrapWidth` when above 0.
    PointF measure(std::string_view text, float px, float wrapWidth = 0) const;
    float lineHeight(float px) const;

private:
    std::vector<ImFont*> fonts_;
};

}  // namespace ui
