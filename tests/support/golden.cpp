#include "golden.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace testutil {

namespace {

constexpr int tolerance = 24;  // per channel: font rasterisers differ slightly between builds

struct Png {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, decltype(&stbi_image_free)> data{nullptr, &stbi_image_free};
};

Png loadPng(const std::filesystem::path& p) {
    Png png;
    int channels = 0;
    png.data.reset(stbi_load(p.c_str(), &png.w, &png.h, &channels, 4));
    return png;
}

}  // namespace

std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(MERVANE_SOURCE_DIR) / "tests/golden" / name;
}

bool expectMatchesGolden(const ui::Offscreen& target, const std::filesystem::path& path, const PixelMask& masked) {
    const SDL_Surface& surface = target.surface();
    if (std::getenv("MERVANE_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(target.writePng(path.string()));
        return true;
    }
    Png golden = loadPng(path);
    if (!golden.data) {
        ADD_FAILURE() << "missing " << path;
        return false;
    }
    EXPECT_EQ(golden.w, surface.w);
    EXPECT_EQ(golden.h, surface.h);
    if (golden.w != surface.w || golden.h != surface.h) return false;
    int worst = 0, differing = 0;
    for (int y = 0; y < golden.h; ++y)
        for (int x = 0; x < golden.w; ++x) {
            if (masked && masked(x, y)) continue;
            ui::Color got = target.pixel(x, y);
            const unsigned char* want = golden.data.get() + (y * golden.w + x) * 4;
            int d = std::max({std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
            worst = std::max(worst, d);
            if (d > tolerance) ++differing;
        }
    EXPECT_EQ(differing, 0) << path << ": largest channel difference " << worst;
    return false;
}

}  // namespace testutil
