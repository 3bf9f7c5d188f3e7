// The settings form drawn: its layout at both scales, its buttons, the
// editors' filters, scrolling, and the form inside the window.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "core/db.h"
#include "support/languagedata.h"
#include "support/settingsconfig.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/mainwindow.h"
#include "views/settings.h"

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

namespace {

const std::string intervalMsg = "Intervall muss eine ganze Zahl >= 1 sein";

}  // namespace

namespace {

const char* const fieldLabels[] = {
    "Intervall (Sekunden)",        "JPEG-Qualitaet (1-100)",         "Aenderungsschwelle (0 = aus)",
    "Ausgabe-Verzeichnis",         "Skalierungsfaktor (0.1 - 1.0)",  "Idle-Timeout Minuten (0 = aus)",
    "Bilder aufbewahren Tage (0 = immer)", "Zeitplan von (HH:MM)",   "Zeitplan bis (HH:MM)",
    "Wochentage (0=So..6=Sa, z.B. 1,2,3,4,5)",
};
const char* const languagesLabel = "Sprachen der Texterkennung (z.B. deu,eng)";

// Frames of the form alone, filling the content area of the window.
class SettingsForm : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        appConfig.set(startConfig());
        while (configCh.tryRecv()) {
        }
    }
    void TearDown() override {
        while (configCh.tryRecv()) {
        }
        appConfig.set(Config{});
    }

    void frame() { h.frame(draw); }
    void click(const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 2, d->rect.y0 + 2}, draw);
    }
    void type(std::string text) {
        h.gui->queue({.type = InputEvent::Type::Text, .text = std::move(text)});
        frame();
        frame();
    }
    std::vector<const Drawn*> items(Drawn::Kind kind) const {
        std::vector<const Drawn*> out;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == kind) out.push_back(&d);
        return out;
    }
    float dp(float v) const { return std::round(v * scale); }

    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd{work.path()};
    FakeLanguageData languages;
    float scale = GetParam();
    UiHarness h{{int(1039 * scale), int(760 * scale)}, scale};
    Theme theme;
    settingsState st = newSettingsState();
    int done = 0;
    UiHarness::Draw draw = [this](Context& ctx) { drawSettingsForm(theme, st, [this] { ++done; }, ctx); };
};

}  // namespace

TEST_P(SettingsForm, LabelsOverEditorsThenCheckBoxesAndButtonsAtTheBottomRight) {
    frame();
    const auto editors = items(Drawn::Kind::Editor);
    ASSERT_EQ(editors.size(), 13u) << "the languages' row lies below the visible area";
    float y = dp(20);
    for (std::size_t i = 0; i < 10; ++i) {
        const Drawn* l = h.text(fieldLabels[i]);
        ASSERT_TRUE(l) << fieldLabels[i];
        EXPECT_EQ(l->color, theme.fg);
        EXPECT_EQ(l->px, dp(14));
        EXPECT_EQ(l->rect.x0, dp(20));
        if (i == 7) y += dp(14) + dp(26) + dp(14) + dp(26) + dp(8) - dp(10);  // the check boxes
        EXPECT_EQ(l->rect.y0, y) << fieldLabels[i];
        const Drawn* ed = editors[i];
        EXPECT_EQ(ed->rect, (RectF{dp(20), y + dp(14) + dp(4), h.size.x - dp(20), y + dp(14) + dp(4) + dp(16)}));
        EXPECT_EQ(ed->px, dp(16));
        EXPECT_EQ(ed->color, theme.fg);
        EXPECT_EQ(ed->editor->hint, "");
        y += dp(14) + dp(4) + dp(16) + dp(10);
    }

    // "Monitore zusammenfuehren" is ticked (a filled box), "Zeitplan aktiv" is not
    // (an outline): both boxes 26 dp in the contrast colour, labels 14 sp.
    std::vector<const Drawn*> boxes;
    for (const Drawn* f : items(Drawn::Kind::Fill))
        if (f->color == theme.contrastBg && f->rect.width() == dp(26) && f->rect.height() == dp(26)) boxes.push_back(f);
    ASSERT_EQ(boxes.size(), 3u);
    const float firstBoxTop = dp(20) + 7 * (dp(14) + dp(4) + dp(16)) + 6 * dp(10) + dp(14);
    EXPECT_EQ(boxes[0]->rect.y0, firstBoxTop);
    EXPECT_EQ(boxes[1]->rect.y0, firstBoxTop + dp(26) + dp(14));
    // Then, below the week days, the privacy and storage rows.
    EXPECT_EQ(boxes[2]->rect.y0, editors[9]->rect.y1 + dp(14));
    EXPECT_EQ(h.text("Programme ausschliessen (mit Komma getrennt, z.B. keepassxc, 1password.exe)")->rect.y0,
              boxes[2]->rect.y1 + dp(8));
    EXPECT_TRUE(h.text("Fenstertitel ausschliessen (mit Komma getrennt, z.B. Online-Banking)"));
    EXPECT_TRUE(h.text("Speicherlimit MB (0 = unbegrenzt)"));
    for (const char* text : {"Monitore zusammenfuehren", "Zeitplan aktiv", "Private Browserfenster ausschliessen"}) {
        const Drawn* l = h.text(text);
        ASSERT_TRUE(l) << text;
        EXPECT_EQ(l->px, dp(14));
        EXPECT_EQ(l->color, theme.fg);
    }
    EXPECT_EQ(std::ranges::count_if(h.texts(), [](const Drawn* d) { return *d->text == "\xE2\x9C\x93"; }), 2)
        << "the ticks of the checked boxes";
    EXPECT_EQ(std::ranges::count_if(items(Drawn::Kind::Fill),
                                    [&](const Drawn* f) { return f->color == theme.bg && f->rect.width() == dp(22); }),
              1) << "the empty box's inside";

    const Drawn* save = h.text("Speichern");
    const Drawn* cancel = h.text("Abbrechen");
    ASSERT_TRUE(save && cancel);
    EXPECT_GT(save->rect.x0, cancel->rect.x0);
    EXPECT_EQ(save->rect.y0, h.size.y - dp(20) - dp(10) - dp(14));
    EXPECT_EQ(cancel->rect.y0, save->rect.y0);
    EXPECT_FALSE(h.text(intervalMsg)) << "no error line yet";
}

TEST_P(SettingsForm, FailedSaveShowsItsMessageAndStaysThenCancelLeaves) {
    st.interval.setText("");
    st.quality.setText("0");
    frame();
    click("Speichern");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(st.errMsg, intervalMsg);
    const Drawn* err = h.text(intervalMsg);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, rgba(0xc80000ff));
    EXPECT_EQ(err->px, dp(14));
    // Pinned above the buttons, wherever the fields are scrolled.
    EXPECT_LT(err->rect.y1, h.text("Speichern")->rect.y0 - dp(10));
    EXPECT_GT(err->rect.y0, h.size.y / 2);
    EXPECT_FALSE(fs::exists(work.path() / "config.yaml"));

    click("Abbrechen");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(st.interval.text(), "") << "cancelling restores nothing";
    EXPECT_EQ(st.errMsg, intervalMsg);
    EXPECT_FALSE(configCh.tryRecv());

    // A save keeps the form and says so for a moment.
    st.interval.setText("3");
    st.quality.setText("60");
    click("Speichern");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(appConfig.get()->IntervalSeconds, 3);
    EXPECT_TRUE(configCh.tryRecv());
    EXPECT_TRUE(fs::exists(work.path() / "config.yaml"));
    EXPECT_FALSE(h.text(intervalMsg));
    const Drawn* saved = h.text("Gespeichert");
    ASSERT_TRUE(saved);
    EXPECT_LT(saved->rect.x0, h.text("Abbrechen")->rect.x0);
    // A redraw is due by the time it goes.
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_LE(*h.gui->redrawAt(), h.now + 2s);
    h.now += 2s;
    frame();
    EXPECT_FALSE(h.text("Gespeichert"));
}

// After a save that names another output folder, the form says what moves
// when, wrapped within the form above the buttons, and keeps saying it.
TEST_P(SettingsForm, SaveWithAnotherOutputFolderExplainsItAboveTheButtons) {
    testutil::TempDir store;
    ASSERT_TRUE(openDB(store.path().string()));
    st.outputDir.setText("neu");
    frame();
    click("Speichern");
    h.now += 5s;
    frame();
    std::vector<const Drawn*> note;
    for (const Drawn* d : h.texts())
        if (st.savedNote.find(*d->text) != std::string::npos && d->text->size() > 10) note.push_back(d);
    ASSERT_GE(note.size(), 1u) << st.savedNote;
    EXPECT_TRUE(note.front()->text->starts_with("ZIP-Exporte gehen ab sofort nach \"neu\"."));
    const Drawn* save = h.text("Speichern");
    for (const Drawn* line : note) {
        EXPECT_LE(line->rect.x1, h.size.x - dp(20)) << *line->text;
        EXPECT_LT(line->rect.y1, save->rect.y0) << *line->text;
    }
    closeDB();
}

TEST_P(SettingsForm, TypedAndPastedTextPassTheEditorsFilter) {
    st.interval.setText("");
    st.outputDir.setText("");
    frame();
    // Each frame rebuilds the drawn items: keep the rectangles, not pointers.
    std::vector<RectF> editors;
    for (const Drawn* d : items(Drawn::Kind::Editor)) editors.push_back(d->rect);
    h.click({editors[0].x0 + 4, editors[0].y0 + 4}, draw);
    type("1a,2.-3 ");
    EXPECT_EQ(st.interval.text(), "123");
    h.gui->setClipboard({.get = [] { return std::string("4 Sekunden, 5x"); }, .set = {}});
    h.gui->queue({.type = InputEvent::Type::KeyDown, .key = Key::V, .mods = modCtrl});
    h.gui->queue({.type = InputEvent::Type::KeyUp, .key = Key::V, .mods = modCtrl});
    h.gui->queue({.type = InputEvent::Type::KeyUp, .key = Key::Other, .mods = 0});  // Ctrl let go
    while (h.gui->inputPending()) frame();
    frame();
    EXPECT_EQ(st.interval.text(), "12345");
    h.click({editors[3].x0 + 4, editors[3].y0 + 4}, draw);
    type("Bilder \xC3\xA4 2");
    EXPECT_EQ(st.outputDir.text(), "Bilder \xC3\xA4 2");
}

INSTANTIATE_TEST_SUITE_P(Scales, SettingsForm, ::testing::Values(1.f, 2.f));

// At scale 2 on a 1920 x 1080 screen the content area is about 1599 x 1050
// pixels: "Speichern" stays in view, and the wheel brings the last field up.
TEST(SettingsFormScrolls, AtScaleTwoOnAFullHdScreenSaveAndTheLastFieldAreReachable) {
    appConfig.set(startConfig());
    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd(work.path());
    FakeLanguageData languages;
    UiHarness h({1599, 1050}, 2);
    const Theme theme;
    settingsState st = newSettingsState();
    auto draw = [&](Context& ctx) { drawSettingsForm(theme, st, [] {}, ctx); };
    h.frame(draw);
    const Drawn* save = h.text("Speichern");
    ASSERT_TRUE(save);
    EXPECT_LE(save->rect.y1, h.size.y);
    const char* last = languagesLabel;
    EXPECT_FALSE(h.text(last)) << "the form is taller than the area here";

    for (int notch = 0; notch < 40 && !h.text(last); ++notch) {
        h.gui->queue({.type = InputEvent::Type::Scroll, .pos = {400, 400}, .scroll = {0, 120}});
        while (h.gui->inputPending()) h.frame(draw);
    }
    const Drawn* limit = h.text(last);
    ASSERT_TRUE(limit);
    EXPECT_LT(limit->rect.y1, h.text("Speichern")->rect.y0) << "the last field clears the buttons";
    h.click({h.text("Speichern")->rect.x0 + 2, h.text("Speichern")->rect.y0 + 2}, draw);
    EXPECT_TRUE(h.text("Gespeichert"));
    EXPECT_TRUE(configCh.tryRecv());
    appConfig.set(Config{});
}

// The form inside the window: rebuilt by its sidebar entry, kept when the
// view is switched to it otherwise, and leaving for the gallery on "Abbrechen".
TEST(SettingsInShell, SidebarRebuildsTheFormOtherSwitchesKeepIt) {
    appConfig.set(startConfig());
    while (configCh.tryRecv()) {
    }
    testutil::TempDir work;
    testutil::ScopedWorkingDir cwd(work.path());
    FakeLanguageData languages;
    UiHarness h({1200, 760});
    Theme theme;
    mainWindowState st;
    st.settings = newSettingsState();
    auto draw = [&](Context& ctx) { drawMainWindow(theme, st, ctx); };
    auto click = [&](const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 2, d->rect.y0 + 2}, draw);
    };
    st.activeView = viewSettings;
    h.frame(draw);
    EXPECT_TRUE(h.text("Intervall (Sekunden)"));

    st.settings.interval.setText("99");
    click("Galerie");
    st.activeView = viewSettings;  // as a request from the tray does
    h.frame(draw);
    EXPECT_EQ(st.settings.interval.text(), "99");
    click("Statistiken");
    EXPECT_TRUE(h.text("Keine Daten im gewaehlten Zeitraum"));
    click("Einstellungen");
    EXPECT_EQ(st.settings.interval.text(), "2");

    click("Abbrechen");
    EXPECT_EQ(st.activeView, viewGallery);
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_EQ(*h.gui->redrawAt(), h.now) << "the gallery shows at once";
    h.frame(draw);
    EXPECT_FALSE(h.text("Intervall (Sekunden)"));
    click("Einstellungen");
    click("Speichern");
    EXPECT_EQ(st.activeView, viewSettings);
    EXPECT_TRUE(h.text("Gespeichert"));
    EXPECT_TRUE(configCh.tryRecv());
    appConfig.set(Config{});
}
