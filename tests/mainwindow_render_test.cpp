#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "logview.h"
#include "mainwindow.h"
#include "tray.h"
#include "ui_harness.h"

using namespace ui;

namespace {

// Offscreen renders of the shell on the log view, compared with stored
// images. MERVANE_UPDATE_GOLDEN=1 writes the images anew instead.
class ShellRender : public ::testing::TestWithParam<float> {};

constexpr int tolerance = 24;  // per channel: font rasterisers differ slightly between builds

std::filesystem::path goldenPath(float scale) {
    return std::filesystem::path(MERVANE_SOURCE_DIR) / "tests/golden" /
           (scale == 1 ? "shell_log_1x.png" : "shell_log_2x.png");
}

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

TEST_P(ShellRender, MatchesTheStoredImage) {
    const float scale = GetParam();
    pauseCh.endReceiver();
    logClear();
    // Fixed texts, so the image does not depend on the time of day.
    for (const char* m : {"Aufnahme gestartet", "Gespeichert: Editor - editor", "Mon 0: keine Aenderung (RMSE 0.42)"})
        logAdd("%s", m);
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
    st.activeView = viewLogs;
    h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
    auto target = Offscreen::create(h.size);
    ASSERT_TRUE(target) << target.error().msg;
    ASSERT_TRUE(target->draw(*h.gui, h.lastData, rgba(0xffffffff)));

    const auto path = goldenPath(scale);
    if (std::getenv("MERVANE_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(target->writePng(path.string()));
        GTEST_SKIP() << "wrote " << path;
    }
    Png golden = loadPng(path);
    ASSERT_TRUE(golden.data) << "missing " << path;
    ASSERT_EQ(golden.w, h.size.x);
    ASSERT_EQ(golden.h, h.size.y);
    // The rows' time stamps change from run to run: they are not compared.
    std::vector<RectF> stamps;
    for (const Drawn* d : h.texts())
        if (d->color == rgba(0xd2d2d2ff)) stamps.push_back({d->rect.x0, d->rect.y0, d->rect.x0 + 7 * d->px, d->rect.y0 + d->px});
    auto masked = [&](int x, int y) {
        return std::any_of(stamps.begin(), stamps.end(), [&](const RectF& r) { return r.contains({float(x), float(y)}); });
    };
    int worst = 0, differing = 0;
    for (int y = 0; y < golden.h; ++y)
        for (int x = 0; x < golden.w; ++x) {
            if (masked(x, y)) continue;
            Color got = target->pixel(x, y);
            const unsigned char* want = golden.data.get() + (y * golden.w + x) * 4;
            int d = std::max({std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
            worst = std::max(worst, d);
            if (d > tolerance) ++differing;
        }
    EXPECT_EQ(differing, 0) << "largest channel difference " << worst;
    logClear();
    pauseCh.reopen();
}

INSTANTIATE_TEST_SUITE_P(Scales, ShellRender, ::testing::Values(1.f, 2.f));

}  // namespace
