#include "support/golden.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ui/render.h"

namespace golden {

namespace {

constexpr int tolerance = 24;  // per channel: font rasterisers differ slightly between builds

::testing::AssertionResult matches(const ui::Offscreen& target, const std::filesystem::path& file,
                                   const std::function<bool(int x, int y)>& masked) {
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, decltype(&stbi_image_free)> want(
        stbi_load(file.string().c_str(), &w, &h, &channels, 4), &stbi_image_free);
    if (!want) return ::testing::AssertionFailure() << "missing " << file;
    const SDL_Surface& got = target.surface();
    if (w != got.w || h != got.h)
        return ::testing::AssertionFailure() << "size " << got.w << "x" << got.h << ", stored " << w << "x" << h;
    int worst = 0, differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (masked && masked(x, y)) continue;
            ui::Color c = target.pixel(x, y);
            const unsigned char* p = want.get() + (y * w + x) * 4;
            int d = std::max({std::abs(c.r - p[0]), std::abs(c.g - p[1]), std::abs(c.b - p[2])});
            worst = std::max(worst, d);
            if (d > tolerance) ++differing;
        }
    if (differing > 0)
        return ::testing::AssertionFailure() << differing << " pixels differ from " << file
                                             << ", largest channel difference " << worst;
    return ::testing::AssertionSuccess();
}

}  // namespace

void expectMatches(const ui::Gui& gui, ImDrawData* data, ui::Point size, const std::string& name,
                   const std::function<bool(int x, int y)>& masked) {
    auto target = ui::Offscreen::create(size);
    ASSERT_TRUE(target) << target.error().msg;
    ASSERT_TRUE(target->draw(gui, data, ui::rgba(0xffffffff)));
    const auto file = std::filesystem::path(MERVANE_SOURCE_DIR) / "tests/golden" / name;
    if (std::getenv("MERVANE_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(target->writePng(file.string()));
        GTEST_SKIP() << "wrote " << file;
    }
    EXPECT_TRUE(matches(*target, file, masked));
}

}  // namespace golden
