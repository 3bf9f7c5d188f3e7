#include "ui/fonts.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>

#include "base/fileio.h"
#include "ui/fontfiles.h"

namespace ui {

namespace {

// What the atlas holds from the start: Latin-1, the common punctuation
// (dashes, quotes, the ellipsis that shortens labels), the euro sign, the
// check box's tick, and the replacement character that stands in for
// characters no font has.
constexpr ImWchar initialRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x20AC, 0x20AC,
                                     0x2713, 0x2713, 0xFFFD, 0xFFFD, 0};

// Larger files are not fonts we can use.
constexpr std::size_t maxFontBytes = 64 << 20;

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A listed font: the file, else the program's own copy of it; empty where
// there is neither.
Result<std::string> fontBytes(const std::string& path) {
    if (fileExists(path)) return readFileLimited(path, maxFontBytes);
    return std::string(builtInFont(std::filesystem::path(path).filename().string()));
}

}  // namespace

Fonts::Fonts() { chars_.AddRanges(initialRanges); }

Status Fonts::loadFiles() {
    for (const std::string& path : mainFontFiles()) {
        auto bytes = fontBytes(path);
        if (!bytes) return fail("schrift laden: " + bytes.error().msg);
        if (bytes->empty()) continue;
        files_.push_back(std::move(*bytes));
        break;
    }
    if (files_.empty()) return fail("schrift nicht gefunden: DejaVuSans.ttf");
    // A fallback that cannot be read only leaves its characters undrawn.
    for (const std::string& path : fallbackFontFiles())
        if (auto bytes = fontBytes(path); bytes && !bytes->empty()) files_.push_back(std::move(*bytes));
    return {};
}

Status Fonts::build(ImFontAtlas& atlas, float scale) {
    if (files_.empty())
        if (auto st = loadFiles(); !st) return st;
    ranges_.clear();
    chars_.BuildRanges(&ranges_);
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    fonts_.clear();
    for (float sp : textSizesSp) {
        ImFont* font = nullptr;
        for (std::string& file : files_) {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;
            cfg.OversampleH = cfg.OversampleV = 1;
            cfg.PixelSnapH = true;
            cfg.MergeMode = font != nullptr;
            ImFont* added = atlas.AddFontFromMemoryTTF(file.data(), int(file.size()), std::round(sp * scale), &cfg,
                                                       ranges_.Data);
            if (!font) font = added;
        }
        if (!font) return fail("schrift laden: DejaVuSans.ttf");
        fonts_.push_back(font);
    }
    if (!atlas.Build()) return fail("schriftatlas erstellen");
    return {};
}

bool Fonts::learn(std::string_view text) {
    bool added = false;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        // ASCII is always there.
        if (static_cast<unsigned char>(*s) < 0x80) {
            ++s;
            continue;
        }
        unsigned int c = 0;
        s += ImTextCharFromUtf8(&c, s, end);
        if (c > IM_UNICODE_CODEPOINT_MAX || chars_.GetBit(c)) continue;
        chars_.SetBit(c);
        added = true;
    }
    return added;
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
