#include <gtest/gtest.h>

#include "support/golden.h"
#include "ui_harness.h"
#include "views/mainwindow.h"

using namespace ui;

namespace {

// Offscreen renders of the window on the statistics and the settings view,
// with fixed contents, compared with stored images.
class ViewRender : public ::testing::TestWithParam<float> {
protected:
    void TearDown() override { appConfig.set(Config{}); }

    void render(const std::string& name) {
        h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
        golden::expectMatches(*h.gui, h.lastData, h.size, name + (scale == 1 ? "_1x.png" : "_2x.png"));
    }

    float scale = GetParam();
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
};

TEST_P(ViewRender, Statistics) {
    st.activeView = viewStats;
    st.stats.period = periodWeek;
    st.stats.data = {{"firefox.exe", 5210}, {"code.exe", 3120}, {"Microsoft Teams", 1288}, {"explorer.exe", 410},
                     {"", 97},              {"cmd.exe", 45},    {"notepad.exe", 3}};
    render("stats");
}

TEST_P(ViewRender, Settings) {
    st.activeView = viewSettings;
    st.settings = newSettingsState();
    st.settings.scheduleDays.setText("1,2,9");
    st.settings.errMsg = "Wochentag muss 0-6 sein (0=So): \"9\"";
    render("settings");
}

INSTANTIATE_TEST_SUITE_P(Scales, ViewRender, ::testing::Values(1.f, 2.f));

}  // namespace
