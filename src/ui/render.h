#pragma once
// Draws the GUI library's draw data through SDL's geometry call, on a
// window or offscreen into a surface.
#include <SDL.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "ui/geom.h"

struct ImDrawData;

namespace ui {

class Gui;
struct Image;

struct SdlDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
template <class T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;

class Renderer {
public:
    explicit Renderer(SdlPtr<SDL_Renderer> r) : renderer_(std::move(r)) {}

    // Clears to `clear` and draws one frame (not presented).
    Status draw(const Gui& gui, ImDrawData* data, Color clear);
    SDL_Renderer* sdl() const { return renderer_.get(); }

private:
    Status uploadFonts(const Gui& gui);
    SDL_Texture* texture(const Image* img);

    struct CachedImage {
        SdlPtr<SDL_Texture> texture;
        std::uint64_t version = 0;
        bool used = false;
    };
    // Textures die before the renderer that made them.
    SdlPtr<SDL_Renderer> renderer_;
    SdlPtr<SDL_Texture> fontTexture_;
    std::uint64_t fontVersion_ = 0;
    std::unordered_map<const Image*, CachedImage> images_;
};

// A frame rendered in software into memory, for tests and benchmarks.
class Offscreen {
public:
    static Result<Offscreen> create(Point size);
    Status draw(const Gui& gui, ImDrawData* data, Color clear) { return renderer_->draw(gui, data, clear); }
    // RGBA pixel at (x, y).
    Color pixel(int x, int y) const;
    Status writePng(const std::string& path) const;
    const SDL_Surface& surface() const { return *surface_; }

private:
    Offscreen(SdlPtr<SDL_Surface> s, std::unique_ptr<Renderer> r) : surface_(std::move(s)), renderer_(std::move(r)) {}
    SdlPtr<SDL_Surface> surface_;
    std::unique_ptr<Renderer> renderer_;
};

}  // namespace ui
