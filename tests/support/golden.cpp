#include "support/golden.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace ui;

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

void expectMatchesGolden(const UiHarness& h, const std::string& name, const std::function<bool(int, int)>& masked) {
    auto target = Offscreen::create(h.size);
    ASSERT_TRUE(target) << target.error().msg;
    ASSERT_TRUE(target->draw(*h.gui, h.lastData, rgba(0xffffffff)));

    const auto path = std::filesystem::path(MERVANE_SOURCE_DIR) / "tests/golden" / name;
    if (std::getenv("MERVANE_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(target->writePng(path.string()));
        GTEST_SKIP() << "wrote " << path;
    }
    Png golden = loadPng(path);
    ASSERT_TRUE(golden.data) << "missing " << path;
    ASSERT_EQ(golden.w, h.size.x);
    ASSERT_EQ(golden.h, h.size.y);
    int worst = 0, differing = 0;
    for (int y = 0; y < golden.h; ++y)
        for (int x = 0; x < golden.w; ++x) {
            if (masked && masked(x, y)) continue;
            Color got = target->pixel(x, y);
            const unsigned char* want = golden.data.get() + (y * golden.w + x) * 4;
            int d = std::max({std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
            worst = std::max(worst, d);
            if (d > tolerance) ++differing;
        }
    EXPECT_EQ(differing, 0) << name << ": largest channel difference " << worst;
}
