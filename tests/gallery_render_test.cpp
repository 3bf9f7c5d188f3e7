// Offscreen renders of the main window on the gallery, with a few stored
// screenshots whose titles hold umlauts and Cyrillic, compared with stored
// images at scales 1 and 2; and a search that found words on screen.
#include <gtest/gtest.h>

#include "app/tray.h"
#include "core/db.h"
#include "core/imaging.h"
#include "core/textindex.h"
#include "support/golden.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/mainwindow.h"

using namespace ui;
using testutil::localTime;

namespace {

// A picture with edges and colours, so fitting and scaling show.
std::vector<unsigned char> testPicture() {
    ::Image img(640, 400);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            const bool bar = (x / 80 + y / 100) % 2 == 0;
            p[0] = std::uint8_t(x * 255 / img.width);
            p[1] = bar ? 200 : 60;
            p[2] = std::uint8_t(y * 255 / img.height);
            p[3] = 255;
        }
    JpegEncoder enc;
    auto bytes = enc.encode(img.view(), 90);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<unsigned char>{};
}

class GalleryRender : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override { pauseCh.endReceiver(); }
    void TearDown() override {
        closeDB();
        pauseCh.reopen();
    }
    void fillStore() {
        ASSERT_TRUE(openDB(dir.path().string()));
        auto session = dbNewSession("2024-03-05_14-07-09");
        ASSERT_TRUE(session);
        const auto jpeg = testPicture();
        const struct {
            TimePoint t;
            const char* title;
            const char* process;
        } shots[] = {
            {localTime(2024, 3, 4, 8, 15, 0), "Übersicht – Grüße aus Köln", "explorer"},
            {localTime(2024, 3, 5, 9, 0, 0), "Отчёт за март — Документ", "writer"},
            {localTime(2024, 3, 5, 11, 30, 0), "Straße „Größe“ ÄÖÜ äöü ß", "browser"},
            {localTime(2024, 3, 5, 14, 7, 9), "Grüße „Köln“ ÄÖÜ ß – Отчёт за март — Документ", "writer"},
        };
        for (const auto& s : shots) ASSERT_TRUE(dbInsert(*session, s.t, s.title, s.process, 1, 640, 400, jpeg));
    }
    // The main window on the gallery as it opens, in the month of the
    // screenshots rather than the month the test runs in.
    void openGallery() {
        st.gallery = newGalleryState();
        st.gallery.loadCurrent();
        st.gallery.calYear = 2024;
        st.gallery.calMonth = 3;
        // The text backlog is counted off the frame.
        ASSERT_TRUE(testutil::waitFor([&] { return !st.gallery.searcher->busy(); }, std::chrono::seconds(10)));
    }
    void draw() {
        h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
    }

    testutil::ScopedTimeZone zone{testutil::centralEuropeTz};
    testutil::TempDir dir;
    const float scale = GetParam();
    UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
    Theme theme;
    mainWindowState st;
};

TEST_P(GalleryRender, MatchesTheStoredImage) {
    fillStore();
    openGallery();
    draw();
    golden::expectMatches(*h.gui, h.lastData, h.size, scale == 1 ? "gallery_1x.png" : "gallery_2x.png");
}

// A word found only in the screen text: the info line says so and the
// words are marked, zoomed and moved with the image.
TEST_P(GalleryRender, MarksTheWordsASearchFoundInTheScreenText) {
    fillStore();
    const std::vector<ScreenWord> words{
        {"Rechnung", 40, 30, 120, 22}, {"Summe", 200, 30, 90, 22}, {"Rechnungsnummer", 300, 250, 200, 22}};
    ASSERT_TRUE(dbStoreScreenText(3, words));
    openGallery();
    st.gallery.searchEd.setText("rechnung");
    draw();
    h.now += std::chrono::seconds(1);
    draw();
    ASSERT_TRUE(testutil::waitFor([&] { return !st.gallery.searcher->busy(); }, std::chrono::seconds(10)));
    draw();
    ASSERT_EQ(st.gallery.entries.size(), 1u);
    st.gallery.zoom = 1.5f;
    st.gallery.panX = 60 * scale;
    st.gallery.panY = 40 * scale;
    draw();
    golden::expectMatches(*h.gui, h.lastData, h.size,
                          scale == 1 ? "gallery_textsearch_1x.png" : "gallery_textsearch_2x.png");
}

INSTANTIATE_TEST_SUITE_P(Scales, GalleryRender, ::testing::Values(1.f, 2.f));

}  // namespace
