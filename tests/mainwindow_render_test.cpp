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
struct ShellCase {
    const char* name;
    float scale;
    std::vector<std::string> messages;
};

class ShellRender : public ::testing::TestWithParam<ShellCase> {};

constexpr int tolerance = 24;  // per channel: font rasterisers differ slightly between builds

// Fixed texts, so the image does not depend on the time of day.
const std::vector<std::string> plainLog = {"Aufnahme gestartet", "Gespeichert: Editor - editor",
                                           "Mon 0: keine Aenderung (RMSE 0.42)"};
// Titles as window titles come: dashes, quotes, the euro sign, Greek,
// Cyrillic and Chinese, and one character that no font has.
const std::vector<std::string> titlesLog = {
    "Gespeichert: Angebot \xE2\x80\x93 Entwurf \xE2\x80\x94 \xE2\x80\x9EPreis\xE2\x80\x9C 20 \xE2\x82\xAC - writer",
    "Gespeichert: \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
    "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 - browser",
    "Gespeichert: \xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xAE\xE6\x96\x87\xE6\x9B\xB8 - editor",
    "Gespeichert: privat \xEE\x80\x80 - notes",
};

std::filesystem::path goldenPath(const ShellCase& c) {
    return std::filesystem::path(MERVANE_SOURCE_DIR) / "tests/golden" / (std::string(c.name) + ".png");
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
    const float scale = GetParam().scale;
    pauseCh.endReceiver();
    logClear();
    for (const std::string& m : GetParam().messages) logAdd("%s", m);
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
    st.activeView = viewLogs;
    h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
    auto target = Offscreen::create(h.size);
    ASSERT_TRUE(target) << target.error().msg;
    ASSERT_TRUE(target->draw(*h.gui, h.lastData, rgba(0xffffffff)));

    const auto path = goldenPath(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Views, ShellRender,
                         ::testing::Values(ShellCase{"shell_log_1x", 1, plainLog}, ShellCase{"shell_log_2x", 2, plainLog},
                                           ShellCase{"shell_titles_1x", 1, titlesLog},
                                           ShellCase{"shell_titles_2x", 2, titlesLog}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
