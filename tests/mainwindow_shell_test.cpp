#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "app/tray.h"
#include "core/logview.h"
#include "support/languagedata.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/controls.h"
#include "views/mainwindow.h"

using namespace ui;

namespace {

// The message of a row "[hh:mm:ss.mmm]  message", or nothing when the row
// has another form.
std::optional<std::string> rowMessage(const std::string& row) {
    const std::string form = "[00:00:00.000]  ";
    if (row.size() < form.size()) return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool ok = form[i] == '0' ? std::isdigit(static_cast<unsigned char>(row[i])) != 0 : row[i] == form[i];
        if (!ok) return std::nullopt;
    }
    return row.substr(form.size());
}

// Frames of the whole shell without a display.
class ShellTest : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        // No capture loop runs: pause toggles must not wait for one.
        pauseCh.endReceiver();
        logClear();
    }
    void TearDown() override {
        if (isPaused()) togglePause();
        pauseCh.reopen();
        logClear();
    }

    const Resolved& frame() { return h.frame(draw); }
    const Resolved& click(PointF p) { return h.click(p, draw); }
    float dp(float v) const { return std::round(v * scale); }

    std::vector<const Drawn*> fills(Color c) const {
        std::vector<const Drawn*> out;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && d.color == c) out.push_back(&d);
        return out;
    }
    PointF centreOf(const char* text) const {
        const Drawn* d = h.text(text);
        EXPECT_TRUE(d) << text;
        return d ? PointF{d->rect.x0 + 5, d->rect.y0 + 5} : PointF{};
    }

    float scale = GetParam();
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
    UiHarness::Draw draw = [this](Context& ctx) { drawMainWindow(theme, st, ctx); };
};

TEST_P(ShellTest, SidebarDividerAndEntriesHaveTheirSizesAndOrder) {
    st.activeView = viewStats;
    frame();
    const float height = 760 * scale;
    auto sidebar = fills(rgba(0x1c1c1eff));
    ASSERT_EQ(sidebar.size(), 1u);
    EXPECT_EQ(sidebar[0]->rect, (RectF{0, 0, dp(160), height}));
    auto divider = fills(rgba(0x2d2d2dff));
    ASSERT_EQ(divider.size(), 1u);
    EXPECT_EQ(divider[0]->rect, (RectF{dp(160), 0, dp(161), height}));

    const Drawn* heading = h.text("Orvexa");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->color, rgba(0x64a0ffff));
    EXPECT_EQ(heading->px, dp(14));
    EXPECT_EQ((PointF{heading->rect.x0, heading->rect.y0}), (PointF{dp(14), dp(14)}));

    // Entries 44 dp high below the heading (14 + 14 sp + 14), labels 18 dp in, centred.
    const float top = dp(14) * 2 + dp(14);
    const char* labels[] = {"Galerie", "Statistiken", "Einstellungen", "Aufraeumen", "Logs"};
    for (int i = 0; i < 5; ++i) {
        const Drawn* d = h.text(labels[i]);
        ASSERT_TRUE(d) << labels[i];
        EXPECT_EQ(d->px, dp(16));
        EXPECT_EQ(d->rect.x0, dp(18));
        EXPECT_EQ(d->rect.y0, top + dp(44) * i + std::floor((dp(44) - dp(16)) / 2)) << labels[i];
        EXPECT_EQ(d->color, rgba(i == 1 ? 0xe6e6f0ff : 0x8c8c9bff)) << labels[i];
    }
    // Only the active entry is filled, with its strip at the left edge.
    auto active = fills(rgba(0x2c2c38ff));
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]->rect, (RectF{0, top + dp(44), dp(160), top + dp(88)}));
    auto strip = fills(rgba(0x64a0ffff));
    ASSERT_EQ(strip.size(), 1u);
    EXPECT_EQ(strip[0]->rect, (RectF{0, top + dp(44), dp(3), top + dp(88)}));
}

TEST_P(ShellTest, NarrowWindowKeepsSidebarWidth) {
    h.size = {int(300 * scale), int(400 * scale)};
    frame();
    EXPECT_EQ(fills(rgba(0x1c1c1eff))[0]->rect.x1, dp(160));
    EXPECT_EQ(fills(rgba(0x2d2d2dff))[0]->rect, (RectF{dp(160), 0, dp(161), float(h.size.y)}));
}

TEST_P(ShellTest, SidebarClicksSwitchTheView) {
    frame();
    const std::pair<const char*, viewID> steps[] = {
        {"Aufraeumen", viewCleanup}, {"Logs", viewLogs}, {"Einstellungen", viewSettings},
        {"Statistiken", viewStats},  {"Galerie", viewGallery}, {"Galerie", viewGallery},
    };
    for (auto [text, view] : steps) {
        click(centreOf(text));
        EXPECT_EQ(st.activeView, view) << text;
    }
}

TEST_P(ShellTest, RecordControlShowsTheNewStateInTheFrameOfTheClick) {
    frame();
    ASSERT_FALSE(isPaused());
    EXPECT_TRUE(h.text("Aufnahme aktiv"));
    EXPECT_EQ(fills(rgba(0x963c3cff)).size(), 1u);
    const Drawn* pauseText = h.text("Pausieren");
    ASSERT_TRUE(pauseText);
    EXPECT_EQ(pauseText->color, rgba(0xffffffff));
    auto dotColour = [&] {
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Ellipse && d.rect.width() == dp(9)) return d.color;
        return Color{};
    };
    EXPECT_EQ(dotColour(), rgba(0x50c864ff));

    // The button spans the sidebar less its 14 dp insets and sits 12 dp above the bottom.
    const Drawn* bg = fills(rgba(0x963c3cff))[0];
    EXPECT_EQ(bg->rect.x0, dp(14));
    EXPECT_EQ(bg->rect.x1, dp(160) - dp(14));
    EXPECT_EQ(bg->rect.y1, 760 * scale - dp(12));
    EXPECT_EQ(bg->radius, dp(4));

    click(centreOf("Pausieren"));
    EXPECT_TRUE(isPaused());
    EXPECT_TRUE(h.text("Pausiert"));
    EXPECT_TRUE(h.text("Fortsetzen"));
    EXPECT_EQ(fills(rgba(0x327846ff)).size(), 1u);
    EXPECT_EQ(dotColour(), rgba(0xd2aa3cff));

    click(centreOf("Fortsetzen"));
    EXPECT_FALSE(isPaused());
    EXPECT_TRUE(h.text("Aufnahme aktiv"));

    // Recording, but the loop stores nothing: the reason takes the place of
    // "Aufnahme aktiv", with the dot of a pause.
    appTray().onStatus(0, false, Holdback::WindowsUnknown);
    frame();
    EXPECT_TRUE(h.text("Ausschluesse nicht pruefbar"));
    EXPECT_EQ(dotColour(), rgba(0xd2aa3cff));
    appTray().onStatus(0, false, Holdback::None);
    frame();
    EXPECT_TRUE(h.text("Aufnahme aktiv"));
}

// Below a reason the user can end, the record control says what to do.
TEST_P(ShellTest, RecordControlOffersWhatEndsTheHoldback) {
    appTray().onCaptureFailed("monitor 3 nicht verfuegbar (verfuegbar: 0-0)");
    frame();
    EXPECT_TRUE(h.text("Aufnahme nicht gestartet"));
    EXPECT_TRUE(h.text("monitor 3 nicht verfuegbar (verfuegbar: 0-0)"));

    while (shareAskCh.tryRecv()) {
    }
    appTray().onStatus(0, false, Holdback::ShareRefused);
    frame();
    EXPECT_TRUE(h.text("Bildschirmfreigabe abgelehnt"));
    click(centreOf("Freigabe anfragen"));
    EXPECT_TRUE(shareAskCh.tryRecv());

    // Without GNOME Shell there is no extension to speak of.
    st.holdbackHelp.extension = ShellExtensionState::NoShell;
    appTray().onStatus(0, false, Holdback::WindowsUnknown);
    frame();
    EXPECT_TRUE(h.text("Ausschluesse nicht pruefbar"));
    EXPECT_FALSE(h.text("Erweiterung einschalten"));
    EXPECT_TRUE(h.text("Ohne Ausschluesse aufnehmen"));

    appTray().onStatus(0, false, Holdback::None);
    frame();
    EXPECT_FALSE(h.text("Ohne Ausschluesse aufnehmen"));
    EXPECT_TRUE(h.text("Aufnahme aktiv"));
}

// "Ohne Ausschluesse aufnehmen" saves as the settings form saves, logs what
// was on, and the open form shows the new values, so that its next save
// does not put the old ones back.
TEST_P(ShellTest, WithoutExclusionsIsSavedLoggedAndShownInTheOpenForm) {
    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd(work.path());
    FakeLanguageData languages;
    Config cfg;
    cfg.RetentionDays = 0;  // no clean-up thread
    cfg.ExcludePrograms = {"keepass", "signal"};
    cfg.ExcludeTitles = {"Bank"};
    appConfig.set(cfg);
    st.activeView = viewSettings;
    st.settings = newSettingsState();
    st.holdbackHelp.extension = ShellExtensionState::NoShell;
    appTray().onStatus(0, false, Holdback::WindowsUnknown);
    frame();
    click(centreOf("Ohne Ausschluesse aufnehmen"));

    Config off = cfg;
    off.ExcludePrograms.clear();
    off.ExcludeTitles.clear();
    off.ExcludePrivateWindows = false;
    EXPECT_EQ(*appConfig.get(), off);
    EXPECT_EQ(LoadConfig(work.file("config.yaml")).value_or(cfg), off);
    EXPECT_EQ(configCh.tryRecv(), off);
    EXPECT_TRUE(st.settings.excludeTitles.text().empty());
    EXPECT_FALSE(st.settings.excludePrivate.value);
    const auto log = logEntriesSnapshot();
    EXPECT_TRUE(std::ranges::any_of(log, [](const logEntry& e) {
        return e.msg == "Ausschluesse ausgeschaltet (Programme: keepass, signal; Titel: Bank; private Fenster: ja)";
    }));
    appTray().onStatus(0, false, Holdback::None);
    appConfig.set(Config{});
}

TEST_P(ShellTest, LogPanelListsNewestFirstAndRedrawsOnlyWhileShown) {
    logAdd("erster Eintrag");
    logAdd("zweiter Eintrag %d", 2);
    st.activeView = viewLogs;
    frame();
    const Drawn* count = h.text("2 Eintraege");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->color, rgba(0xa0a0a0ff));
    EXPECT_EQ(count->px, dp(14));
    std::vector<std::string> rows;
    for (const Drawn* d : h.texts())
        if (d->color == rgba(0x767676ff)) rows.push_back(*d->text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rowMessage(rows[0]), "zweiter Eintrag 2") << rows[0];
    EXPECT_EQ(rowMessage(rows[1]), "erster Eintrag") << rows[1];
    // The first row sits below the header, 10 dp in.
    EXPECT_EQ(h.text(rows[0])->rect.x0, dp(161) + dp(10));

    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_EQ(*h.gui->redrawAt() - h.now, std::chrono::milliseconds(500));
    st.activeView = viewGallery;
    frame();
    EXPECT_FALSE(h.gui->redrawAt());
}

TEST_P(ShellTest, LogPanelWithAThousandEntriesLaysOutOnlyTheRowsInView) {
    for (int i = 0; i < 1001; ++i) logAdd("Eintrag %d", i);
    st.activeView = viewLogs;
    frame();
    EXPECT_TRUE(h.text("1000 Eintraege"));
    std::size_t rows = 0;
    for (const Drawn* d : h.texts())
        if (d->color == rgba(0x767676ff)) ++rows;
    EXPECT_GT(rows, 10u);
    EXPECT_LE(rows, 41u);  // (760 dp less the header) / 18 dp rows, plus one cut off
    EXPECT_THAT(*h.texts()[h.texts().size() - rows]->text, ::testing::EndsWith("Eintrag 1000"));
}

TEST_P(ShellTest, ClearEmptiesMemoryButNotTheFile) {
    testutil::TempDir dir;
    initLogFile(dir.path().string());
    logAdd("bleibt in der Datei");
    st.activeView = viewLogs;
    frame();
    click(centreOf("Leeren"));
    EXPECT_TRUE(h.text("0 Eintraege"));
    EXPECT_TRUE(logEntriesSnapshot().empty());
    EXPECT_THAT(testutil::readFile(dir.path() / "mervane.log"), ::testing::HasSubstr("bleibt in der Datei"));
    initLogFile((dir.path() / "missing").string());
}

INSTANTIATE_TEST_SUITE_P(Scales, ShellTest, ::testing::Values(1.f, 2.f));

}  // namespace

TEST(SmallButton, IsAStandardButtonWithTwoDpAtItsSides) {
    UiHarness h({200, 100}, 2);
    Theme theme;
    Clickable prev;
    Dimensions dims;
    auto draw = [&](Context& ctx) {
        Context loose = ctx.with({{}, ctx.constraints.max});
        dims = smallBtn(theme, prev, "<")(loose);
    };
    h.frame(draw);
    const Drawn& bg = h.gui->resolved().items.front();
    EXPECT_EQ(bg.color, rgba(0x3f51b5ff));
    EXPECT_EQ(bg.rect.x0, 4);
    EXPECT_EQ(bg.rect.y0, 0);
    EXPECT_EQ(bg.rect.x1, dims.size.x - 4);
    EXPECT_EQ(bg.rect.height(), 2 * 20 + 28);  // 10 dp above and below 14 sp text
    const Drawn* text = h.text("<");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->color, rgba(0xffffffff));
    EXPECT_EQ(text->rect.x0, 4 + 24);
}
