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

// After a save that named another output folder.
TEST_P(ViewRender, SettingsSavedWithAnotherOutputFolder) {
    st.activeView = viewSettings;
    st.settings = newSettingsState();
    st.settings.outputDir.setText("/home/anna/bilder");
    st.settings.savedNote =
        "ZIP-Exporte gehen ab sofort nach \"/home/anna/bilder\". Datenbank und Log wechseln erst beim naechsten "
        "Start dorthin; die bisherigen Screenshots bleiben in \"screenshots\".";
    render("settings_saved");
}

// The end of the form: the privacy rows and text recognition.
TEST_P(ViewRender, SettingsScrolledToTheEnd) {
    st.activeView = viewSettings;
    st.settings = newSettingsState();
    auto draw = [&](Context& ctx) { drawMainWindow(theme, st, ctx); };
    h.frame(draw);
    for (int notch = 0; notch < 40; ++notch) {
        h.gui->queue({.type = InputEvent::Type::Scroll, .pos = {400 * scale, 400 * scale}, .scroll = {0, 120}});
        while (h.gui->inputPending()) h.frame(draw);
    }
    ASSERT_TRUE(h.text("Sprachen der Texterkennung (z.B. deu,eng)"));
    render("settings_end");
}

INSTANTIATE_TEST_SUITE_P(Scales, ViewRender, ::testing::Values(1.f, 2.f));

}  // namespace
