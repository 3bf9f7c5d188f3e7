#include <gtest/gtest.h>

#include <algorithm>

#include "logview.h"
#include "support/golden.h"
#include "mainwindow.h"
#include "tray.h"
#include "ui_harness.h"

using namespace ui;

namespace {

// Offscreen renders of the shell on the log view, compared with stored
// images. MERVANE_UPDATE_GOLDEN=1 writes the images anew instead.
class ShellRender : public ::testing::TestWithParam<float> {};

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

    // The rows' time stamps change from run to run: they are not compared.
    std::vector<RectF> stamps;
    for (const Drawn* d : h.texts())
        if (d->color == rgba(0xd2d2d2ff)) stamps.push_back({d->rect.x0, d->rect.y0, d->rect.x0 + 7 * d->px, d->rect.y0 + d->px});
    auto masked = [&](int x, int y) {
        return std::any_of(stamps.begin(), stamps.end(), [&](const RectF& r) { return r.contains({float(x), float(y)}); });
    };
    if (testutil::expectMatchesGolden(*target, testutil::goldenPath(scale == 1 ? "shell_log_1x.png" : "shell_log_2x.png"),
                                      masked))
        GTEST_SKIP() << "wrote the stored image";
    logClear();
    pauseCh.reopen();
}

INSTANTIATE_TEST_SUITE_P(Scales, ShellRender, ::testing::Values(1.f, 2.f));

}  // namespace
