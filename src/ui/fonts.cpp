#include "fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>
#include <filesystem>

#include "fontfiles.h"

namespace ui {

namespace {

// Latin-1, the ellipsis that shortens labels and the check box's tick.
constexpr ImWchar glyphRanges[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0x2713, 0x2713, 0};

std::string findFontFile() {
    std::error_code ec;
    for (const std::string& p : fontFileCandidates())
        if (std::filesystem::exists(p, ec)) return p;
    return "";
}

}  // namespace

Status Fonts::build(ImFontAtlas& atlas, float scale) {
    const std::string path = findFontFile();
    if (path.empty()) return fail("schrift nicht gefunden: DejaVuSans.ttf");
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    fonts_.clear();
    for (float sp : textSizesSp) {
        ImFontConfig cfg;
        cfg.OversampleH = cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        ImFont* f = atlas.AddFontFromFileTTF(path.c_str(), std::round(sp * scale), &cfg, glyphRanges);
        if (!f) return fail("schrift laden: " + path);
        fonts_.push_back(f);
    }
    if (!atlas.Build()) return fail("schriftatlas erstellen");
    return {};
}

ImFont* Fonts::font(float px) const {
    ImFont* best = fonts_.front();
    for (ImFont* f : fonts_)
        if (std::abs(f->FontSize - px) < std::abs(best->FontSize - px)) best = f;
    return best;
}

PointF Fonts::measure(std::string_view text, float px, float wrapWidth) const {
    ImVec2 s = font(px)->CalcTextSizeA(px, 1e9f, wrapWidth > 0 ? wrapWidth : 0, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

float Fonts::lineHeight(float px) const { return px; }

}  // namespace ui
