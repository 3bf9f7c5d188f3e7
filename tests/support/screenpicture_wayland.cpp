#include "support/screenpicture_wayland.h"

#include <stb_image.h>

#include <memory>

#include "support/testutil.h"

Picture pictureOf(const ImageView& view) {
    Picture p{view.width, view.height, {}};
    const bool bgr = view.order == PixelOrder::BGRA;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const std::uint8_t* px = view.row(y) + x * 4;
            p.pixels.push_back(bgr ? Rgb{px[2], px[1], px[0]} : Rgb{px[0], px[1], px[2]});
        }
    return p;
}

Picture loadPng(const std::string& file) {
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, decltype(&stbi_image_free)> data(stbi_load(file.c_str(), &w, &h, &channels, 4),
                                                                     &stbi_image_free);
    if (!data) return {};
    return pictureOf(ImageView{data.get(), w, h, static_cast<std::size_t>(w) * 4, PixelOrder::RGBA});
}

Picture grimShot(const WaylandStack& stack) {
    testutil::TempDir dir;
    if (!stack.run({"grim", dir.file("screen.png")})) return {};
    return loadPng(dir.file("screen.png"));
}
