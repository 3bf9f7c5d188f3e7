#include "ui/render.h"

#include <imgui.h>
#include <stb_image_write.h>

#include "ui/gui.h"
#include "ui/ops.h"

namespace ui {

namespace {

std::string sdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// RGBA bytes in memory order, whatever the machine's byte order.
constexpr Uint32 rgbaFormat = SDL_PIXELFORMAT_RGBA32;

SdlPtr<SDL_Texture> makeTexture(SDL_Renderer* r, int w, int h, const void* pixels) {
    SdlPtr<SDL_Texture> t(SDL_CreateTexture(r, rgbaFormat, SDL_TEXTUREACCESS_STATIC, w, h));
    if (!t) return t;
    SDL_UpdateTexture(t.get(), nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t.get(), SDL_ScaleModeLinear);
    return t;
}

}  // namespace

Status Renderer::uploadFonts(const Gui& gui) {
    if (fontTexture_ && fontVersion_ == gui.atlasVersion()) return {};
    gui.makeCurrent();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    fontTexture_ = makeTexture(renderer_.get(), w, h, pixels);
    if (!fontTexture_) return fail(sdlError("schrifttextur"));
    SDL_SetTextureScaleMode(fontTexture_.get(), SDL_ScaleModeNearest);
    fontVersion_ = gui.atlasVersion();
    return {};
}

SDL_Texture* Renderer::texture(const Image* img) {
    if (!img) return fontTexture_.get();
    CachedImage& c = images_[img];
    c.used = true;
    if (!c.texture || c.version != img->version) {
        c.texture = makeTexture(renderer_.get(), img->width, img->height, img->rgba.data());
        c.version = img->version;
    }
    return c.texture.get();
}

Status Renderer::draw(const Gui& gui, ImDrawData* data, Color clear) {
    if (auto st = uploadFonts(gui); !st) return st;
    SDL_Renderer* r = renderer_.get();
    SDL_RenderSetClipRect(r, nullptr);
    SDL_SetRenderDrawColor(r, clear.r, clear.g, clear.b, clear.a);
    SDL_RenderClear(r);
    for (auto& [img, c] : images_) c.used = false;
    for (int n = 0; data && n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            SDL_Rect clip{int(cmd.ClipRect.x), int(cmd.ClipRect.y), int(cmd.ClipRect.z - cmd.ClipRect.x),
                          int(cmd.ClipRect.w - cmd.ClipRect.y)};
            if (clip.w <= 0 || clip.h <= 0) continue;
            SDL_RenderSetClipRect(r, &clip);
            const ImDrawVert* v = vtx + cmd.VtxOffset;
            const int vertexCount = list->VtxBuffer.Size - int(cmd.VtxOffset);
            SDL_RenderGeometryRaw(r, texture(static_cast<const Image*>(cmd.TextureId)), &v->pos.x, sizeof(ImDrawVert),
                                  reinterpret_cast<const SDL_Color*>(&v->col), sizeof(ImDrawVert), &v->uv.x,
                                  sizeof(ImDrawVert), vertexCount, idx + cmd.IdxOffset, int(cmd.ElemCount),
                                  sizeof(ImDrawIdx));
        }
    }
    // Images no longer drawn give their textures back.
    std::erase_if(images_, [](const auto& kv) { return !kv.second.used; });
    SDL_RenderSetClipRect(r, nullptr);
    return {};
}

Result<Offscreen> Offscreen::create(Point size) {
    SdlPtr<SDL_Surface> s(SDL_CreateRGBSurfaceWithFormat(0, size.x, size.y, 32, rgbaFormat));
    if (!s) return fail(sdlError("bildflaeche"));
    SdlPtr<SDL_Renderer> r(SDL_CreateSoftwareRenderer(s.get()));
    if (!r) return fail(sdlError("software-renderer"));
    return Offscreen(std::move(s), std::make_unique<Renderer>(std::move(r)));
}

Color Offscreen::pixel(int x, int y) const {
    const auto* row = static_cast<const std::uint8_t*>(surface_->pixels) + y * surface_->pitch;
    const std::uint8_t* p = row + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

Status Offscreen::writePng(const std::string& path) const {
    if (!stbi_write_png(path.c_str(), surface_->w, surface_->h, 4, surface_->pixels, surface_->pitch))
        return fail("png schreiben: " + path);
    return {};
}

}  // namespace ui
