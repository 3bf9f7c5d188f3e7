// The gallery view in headless frames over a real store in a temporary
// directory: clicks, wheel, drags and keys are injected, and the tests look
// at the state and at the recorded drawing.
#include <gtest/gtest.h>

#include <ctime>

#include "base/localclock.h"
#include "core/db.h"
#include "core/imaging.h"
#include "core/textindex.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/gallery.h"

using namespace ui;
using namespace std::chrono_literals;
using testutil::localTime;

namespace {

// A JPEG of one colour.
std::vector<unsigned char> solidJpeg(int w, int h, std::uint8_t grey) {
    ::Image img(w, h);
    std::fill(img.pixels.begin(), img.pixels.end(), grey);
    JpegEncoder enc;
    auto bytes = enc.encode(img.view(), 90);
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<unsigned char>{};
}

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(dir.path().string()));
        auto s = dbNewSession("2024-03-05_14-07-09");
        ASSERT_TRUE(s);
        session = *s;
    }
    void TearDown() override { closeDB(); }

    void add(TimePoint t, const std::string& title = "Fenster", const std::string& process = "prog",
             const std::vector<unsigned char>& jpeg = {}) {
        const auto& bytes = jpeg.empty() ? defaultJpeg : jpeg;
        ASSERT_TRUE(dbInsert(session, t, title, process, 1, 400, 300, bytes));
    }
    // The gallery as the window opens it.
    void open() {
        st = newGalleryState();
        st.loadCurrent();
        frame();
    }

    const Resolved& frame() { return h.frame(draw); }
    // Draws frames until the input is taken and no frame is due at once.
    void settle() {
        do frame();
        while (h.gui->inputPending() || (h.gui->redrawAt() && *h.gui->redrawAt() <= h.now));
    }
    // Types `query`, lets the typing pause pass and waits for the listing.
    void search(const std::string& query) {
        st.searchEd.setText(query);
        frame();
        h.now += 1s;
        frame();
        ASSERT_TRUE(testutil::waitFor([&] { return !st.searcher->busy(); }, 10s));
        frame();
    }
    void clickText(const char* text) {
        const Drawn* d = h.text(text);
        ASSERT_TRUE(d) << text;
        h.click({d->rect.x0 + 4, d->rect.y0 + 4}, draw);
        settle();
    }
    void send(InputEvent e) {
        h.gui->queue(std::move(e));
        settle();
    }
    void key(Key k, unsigned mods = 0) {
        h.gui->queue({.type = InputEvent::Type::KeyDown, .key = k, .mods = mods});
        h.gui->queue({.type = InputEvent::Type::KeyUp, .key = k, .mods = mods});
        settle();
    }
    // The input area of `target` in window pixels.
    RectF areaOf(const void* target) const {
        for (const HitArea& a : h.gui->resolved().hits)
            if (a.target == target) return a.rect;
        ADD_FAILURE() << "no area";
        return {};
    }
    const Drawn* image() const {
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Image) return &d;
        return nullptr;
    }
    std::vector<const Drawn*> fills(Color c) const {
        std::vector<const Drawn*> out;
        for (const Drawn& d : h.gui->resolved().items)
            if (d.kind == Drawn::Kind::Fill && d.color == c) out.push_back(&d);
        return out;
    }
    std::string line1() const {
        for (const Drawn* d : h.texts())
            if (d->color == rgba(0xa0a0a0ff) && *d->text != "Suche:") return *d->text;
        return "";
    }
    std::string line2() const {
        for (const Drawn* d : h.texts())
            if (d->color == rgba(0x64beffff)) return *d->text;
        return "";
    }

    // Day keys must not depend on the machine's zone.
    testutil::ScopedTimeZone zone{testutil::centralEuropeTz};
    testutil::TempDir dir;
    std::int64_t session = 0;
    std::vector<unsigned char> defaultJpeg = solidJpeg(400, 300, 128);
    UiHarness h{{1000, 700}};
    Theme theme;
    galleryState st;
    UiHarness::Draw draw = [this](Context& ctx) { drawGallery(theme, st, ctx); };
};

TEST_F(GalleryTest, EmptyStoreShowsItsTextsAndNothingSteps) {
    open();
    EXPECT_EQ(line1(), "Keine Screenshots - Aktualisieren druecken");
    EXPECT_EQ(line2(), "");
    const Drawn* text = h.text("Keine Screenshots in der Datenbank");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->color, rgba(0x000000ff));
    EXPECT_TRUE(h.text("0 Tage gespeichert"));
    EXPECT_TRUE(h.text("2.0 fps"));
    clickText("  >  ");
    clickText("  <  ");
    EXPECT_EQ(st.idx, 0);
    clickText("  Play  ");
    EXPECT_TRUE(st.playing);
    EXPECT_TRUE(h.text("  Pause  "));
    h.now += 1s;  // past the button's press animation
    frame();
    EXPECT_FALSE(h.gui->redrawAt());  // nothing to show: no timed frames
    clickText("  Pause  ");
    EXPECT_TRUE(h.text("  Play  "));
}

TEST_F(GalleryTest, OpensOnTheNewestFittedAndButtonsWrapAround) {
    add(localTime(2024, 3, 5, 9, 0, 0), "erstes", "a");
    add(localTime(2024, 3, 5, 10, 0, 0), "zweites", "b");
    add(localTime(2024, 3, 6, 14, 7, 9), "drittes", "c");
    open();
    EXPECT_EQ(st.idx, 2);
    EXPECT_EQ(line1(), "[3 / 3]   2024-03-06  14:07:09   Sitzung: 2024-03-05_14-07-09");
    EXPECT_EQ(line2(), "c  -  drittes");
    // 400 x 300 fitted into the image area and centred in it.
    const RectF area = areaOf(&st.imgAreaTag);
    const Drawn* img = image();
    ASSERT_TRUE(img);
    const float f = std::min(area.width() / 400, area.height() / 300);
    EXPECT_NEAR(img->rect.width(), 400 * f, 0.01);
    EXPECT_NEAR(img->rect.height(), 300 * f, 0.01);
    EXPECT_NEAR(img->rect.x0 - area.x0, area.x1 - img->rect.x1, 0.01);
    EXPECT_NEAR(img->rect.y0 - area.y0, area.y1 - img->rect.y1, 0.01);

    clickText("  >  ");
    EXPECT_EQ(st.idx, 0);
    EXPECT_EQ(st.dayEntries, (std::vector<int>{0, 1}));
    clickText("  <  ");
    EXPECT_EQ(st.idx, 2);
    EXPECT_EQ(st.dayEntries, (std::vector<int>{2}));
    EXPECT_TRUE(h.text("2 Tage gespeichert"));
}

TEST_F(GalleryTest, SpeedStepsStopAtTheirLimits) {
    open();
    const std::pair<std::int64_t, const char*> faster[] = {
        {333'333'333, "3.0 fps"}, {222'222'222, "4.5 fps"}, {148'148'148, "6.8 fps"},
        {98'765'432, "10.1 fps"}, {98'765'432, "10.1 fps"}};
    for (auto [ns, text] : faster) {
        clickText(" + ");
        EXPECT_EQ(st.playSpeed.count(), ns);
        EXPECT_TRUE(h.text(text)) << text;
    }
    st.playSpeed = 500ms;
    const std::int64_t slower[] = {750'000'000, 1'125'000'000, 1'687'500'000, 2'531'250'000, 3'796'875'000,
                                   5'000'000'000, 5'000'000'000};
    for (std::int64_t ns : slower) {
        clickText(" - ");
        EXPECT_EQ(st.playSpeed.count(), ns);
    }
    EXPECT_TRUE(h.text("0.2 fps"));
}

TEST_F(GalleryTest, SlideShowStepsWhenDueWrapsAndAsksForItsNextFrame) {
    for (int i = 0; i < 3; ++i) add(localTime(2024, 3, 5, 9, i, 0));
    open();
    clickText("  Play  ");
    EXPECT_EQ(st.nextAdvance, h.now + 500ms);
    h.now += 400ms;  // past the button's press animation
    frame();
    EXPECT_EQ(st.idx, 2);
    ASSERT_TRUE(h.gui->redrawAt());
    EXPECT_EQ(*h.gui->redrawAt(), st.nextAdvance);
    h.now = st.nextAdvance;  // due, but not yet later than due
    frame();
    EXPECT_EQ(st.idx, 2);
    h.now += 1ms;
    frame();
    EXPECT_EQ(st.idx, 0);  // after the last comes the first
    EXPECT_GE(st.nextAdvance, h.now + 500ms);
    EXPECT_EQ(*h.gui->redrawAt(), st.nextAdvance);
    clickText("  Pause  ");
    h.now += 10s;
    frame();
    EXPECT_EQ(st.idx, 0);
    EXPECT_FALSE(h.gui->redrawAt());  // an idle gallery asks for no frames
}

TEST_F(GalleryTest, SearchNarrowsAndTakesAnyTextAsData) {
    add(localTime(2024, 3, 5, 9, 0, 0), "Bericht 50% fertig", "writer");
    add(localTime(2024, 3, 5, 9, 1, 0), "Bericht_2", "writer");
    add(localTime(2024, 3, 5, 9, 2, 0), "Grüße", "mail");
    add(localTime(2024, 3, 5, 9, 3, 0), "x' OR '1'='1", "shell");
    open();
    const struct {
        std::string query;
        std::size_t count;
    } cases[] = {
        {"WRITER", 2}, {"50%", 1}, {"_", 4}, {"t_2", 1}, {"grüße", 1}, {"GRÜSSE", 0},
        {"' OR '1'='1", 1}, {"'; DROP TABLE screenshots; --", 0}, {std::string(10000, 'x'), 0}, {"", 4},
    };
    for (const auto& c : cases) {
        search(c.query);
        EXPECT_EQ(st.entries.size(), c.count) << c.query.substr(0, 40);
        EXPECT_EQ(st.lastQuery, c.query);
    }
    // The position is kept when the new list is long enough, else the last.
    selectEntry(st, 3);
    search("writer");
    EXPECT_EQ(st.idx, 1);
    EXPECT_EQ(line2(), "writer  -  Bericht_2");
    // A search that matches nothing looks like an empty store.
    search("nichts");
    EXPECT_TRUE(h.text("Keine Screenshots in der Datenbank"));
    EXPECT_TRUE(h.text("0 Tage gespeichert"));
}

// The search runs once typing pauses, off the frame; only the result for
// the text in the box replaces the listing.
TEST_F(GalleryTest, SearchFindsScreenTextAfterTypingPausesAndMarksTheWords) {
    add(localTime(2024, 3, 5, 9, 0, 0), "Editor", "writer");
    add(localTime(2024, 3, 5, 9, 1, 0), "Rechnungen", "mail");
    add(localTime(2024, 3, 5, 9, 2, 0), "Terminal", "shell");
    std::vector<ScreenWord> words{{"Summe", 10, 10, 50, 12}, {"Rechnung", 70, 10, 80, 12}, {"4711", 160, 10, 40, 12}};
    ASSERT_TRUE(dbStoreScreenText(1, words));
    open();
    EXPECT_TRUE(testutil::waitFor([&] { return frame(), h.text("Texterkennung: 2 offen") != nullptr; }, 5s))
        << "counted off the frame";

    st.searchEd.setText("rechnung");
    frame();
    h.now += 100ms;
    frame();
    EXPECT_EQ(st.entries.size(), 3u) << "no search while typing goes on";
    EXPECT_EQ(*h.gui->redrawAt(), h.now + 150ms);
    search("rechnung");
    ASSERT_EQ(st.entries.size(), 2u);
    EXPECT_EQ(st.idx, 1);
    EXPECT_TRUE(st.wordBoxes.empty()) << "a title match marks nothing";
    selectEntry(st, 0);
    frame();
    EXPECT_NE(line1().find("Treffer im Bildschirmtext"), std::string::npos) << line1();
    ASSERT_EQ(st.wordBoxes.size(), 1u);
    EXPECT_EQ(st.wordBoxes[0].x0, 70);
    EXPECT_EQ(st.wordBoxes[0].x1, 150);

    // A result that arrives for text no longer in the box is dropped.
    st.searcher->submit("summe");
    ASSERT_TRUE(testutil::waitFor([&] { return !st.searcher->busy(); }, 10s));
    frame();
    EXPECT_EQ(st.entries.size(), 2u);
}

TEST_F(GalleryTest, RefreshListsNewScreenshots) {
    add(localTime(2024, 3, 5, 9, 0, 0));
    open();
    add(localTime(2024, 3, 5, 9, 5, 0));
    frame();
    EXPECT_EQ(st.entries.size(), 1u);
    clickText("Aktualisieren");
    EXPECT_EQ(st.entries.size(), 2u);
    EXPECT_EQ(st.idx, 0);
    EXPECT_EQ(st.dayEntries, (std::vector<int>{0, 1}));
}

TEST_F(GalleryTest, WheelZoomsAboutThePointerWithinItsLimits) {
    add(localTime(2024, 3, 5, 9, 0, 0));
    open();
    const RectF area = areaOf(&st.imgAreaTag);
    const PointF at{area.x0 + area.width() * 0.3f, area.y0 + area.height() * 0.6f};
    auto imagePointUnder = [&](PointF p) {
        const Drawn* img = image();
        return PointF{(p.x - img->rect.x0) / img->rect.width() * (img->uv.x1 - img->uv.x0) + img->uv.x0,
                      (p.y - img->rect.y0) / img->rect.height() * (img->uv.y1 - img->uv.y0) + img->uv.y0};
    };
    const PointF before = imagePointUnder(at);
    send({.type = InputEvent::Type::Scroll, .pos = at, .scroll = {0, -120}});
    EXPECT_FLOAT_EQ(st.zoom, 1.24f);
    EXPECT_NE(line1().find("   Zoom: 124%"), std::string::npos) << line1();
    const PointF after = imagePointUnder(at);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
    // Zoomed in, only the visible part of the image is drawn.
    for (int i = 0; i < 30; ++i) send({.type = InputEvent::Type::Scroll, .pos = at, .scroll = {0, -120}});
    EXPECT_EQ(st.zoom, 20);
    EXPECT_NE(line1().find("Zoom: 2000%"), std::string::npos);
    const Drawn* img = image();
    EXPECT_LT(img->uv.x1 - img->uv.x0, 0.2f);
    EXPECT_EQ(img->rect, img->rect.intersect(area));
    send({.type = InputEvent::Type::Scroll, .pos = at, .scroll = {0, 5000}});
    EXPECT_FLOAT_EQ(st.zoom, 0.1f);
    EXPECT_NE(line1().find("Zoom: 10%"), std::string::npos);
    // Sideways scrolling is not taken.
    send({.type = InputEvent::Type::Scroll, .pos = at, .scroll = {-120, 0}});
    EXPECT_FLOAT_EQ(st.zoom, 0.1f);
}

TEST_F(GalleryTest, DragMovesTheImageByThePointersMovementAtAnyZoom) {
    add(localTime(2024, 3, 5, 9, 0, 0));
    open();
    const RectF area = areaOf(&st.imgAreaTag);
    const PointF c{(area.x0 + area.x1) / 2, (area.y0 + area.y1) / 2};
    for (float zoom : {1.f, 3.5f}) {
        st.zoom = zoom;
        st.panX = 7;
        st.panY = -3;
        send({.type = InputEvent::Type::Press, .pos = c});
        send({.type = InputEvent::Type::Move, .pos = {c.x + 100, c.y}});
        EXPECT_EQ(st.panX, 107);
        // Beyond the area's edge the drag goes on.
        send({.type = InputEvent::Type::Move, .pos = {area.x1 + 50, area.y1 + 20}});
        EXPECT_EQ(st.panX, 7 + area.x1 + 50 - c.x);
        EXPECT_EQ(st.panY, -3 + area.y1 + 20 - c.y);
        send({.type = InputEvent::Type::Release, .pos = {area.x1 + 50, area.y1 + 20}});
        EXPECT_FALSE(st.dragging);
        send({.type = InputEvent::Type::Move, .pos = c});
        EXPECT_EQ(st.panY, -3 + area.y1 + 20 - c.y);
    }
}

TEST_F(GalleryTest, ArrowKeysStepOnlyWithFocusAndWithoutModifiers) {
    for (int i = 0; i < 3; ++i) add(localTime(2024, 3, 5, 9, i, 0));
    open();
    key(Key::Right);
    EXPECT_EQ(st.idx, 2);  // no focus yet
    const RectF area = areaOf(&st.imgAreaTag);
    h.click({area.x0 + 10, area.y0 + 10}, draw);
    key(Key::Right);
    EXPECT_EQ(st.idx, 0);
    key(Key::Left);
    EXPECT_EQ(st.idx, 2);
    for (unsigned mods : {unsigned(modShift), unsigned(modCtrl), unsigned(modAlt)}) {
        key(Key::Left, mods);
        EXPECT_EQ(st.idx, 2);
    }
    // A click into the search box takes the focus away.
    const RectF box = areaOf(&st.searchEd);
    h.click({box.x0 + 20, (box.y0 + box.y1) / 2}, draw);
    frame();
    key(Key::Left);
    EXPECT_EQ(st.idx, 2);
}

TEST_F(GalleryTest, ReselectingKeepsZoomAnotherImageResetsIt) {
    add(localTime(2024, 3, 5, 9, 0, 0));
    add(localTime(2024, 3, 5, 9, 1, 0));
    open();
    st.zoom = 2;
    st.panX = 5;
    selectEntry(st, 1);
    EXPECT_EQ(st.zoom, 2);
    EXPECT_EQ(st.panX, 5);
    selectEntry(st, 0);
    EXPECT_EQ(st.zoom, 1);
    EXPECT_EQ(st.panX, 0);
}

TEST_F(GalleryTest, CorruptImageShowsTheErrorAndTheNextOneLoads) {
    add(localTime(2024, 3, 5, 9, 0, 0), "gut");
    add(localTime(2024, 3, 5, 9, 1, 0), "kaputt", "p", {0xFF, 0xD8, 0xFF, 0x00, 0x12});
    add(localTime(2024, 3, 5, 9, 2, 0), "neu");
    open();
    clickText("  <  ");
    ASSERT_EQ(st.idx, 1);
    EXPECT_EQ(line2(), "p  -  kaputt");
    const Drawn* err = nullptr;
    for (const Drawn* d : h.texts())
        if (d->text->starts_with("Ladefehler: ")) err = d;
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, rgba(0xdc5050ff));
    EXPECT_NE(*err->text, "Ladefehler: ");
    clickText("  <  ");
    EXPECT_EQ(st.idx, 0);
    EXPECT_TRUE(st.loadErr.empty());
    EXPECT_TRUE(image());
}

TEST_F(GalleryTest, ScreenshotsDeletedSinceTheListingAreSkippedTheWayTheStepGoes) {
    const char* titles[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) add(localTime(2024, 3, 5, 9, i, 0), titles[i]);
    open();
    auto remove = [](int minute) {
        const std::int64_t ms = unixMillis(localTime(2024, 3, 5, 9, minute, 0));
        ASSERT_TRUE(dbDeleteRange(ms, ms));
    };
    remove(0);  // "a": "  >  " from the last wraps past it
    clickText("  >  ");
    EXPECT_EQ(line2(), "prog  -  b");
    remove(2);
    remove(3);
    clickText("  >  ");
    EXPECT_EQ(line2(), "prog  -  e");
    EXPECT_EQ(line1().substr(0, 9), "[2 / 2]  ");
    remove(1);
    clickText("  <  ");  // backwards past "b" to the end: wraps to "e" itself
    EXPECT_EQ(line2(), "prog  -  e");
    EXPECT_FALSE(h.text("Ladefehler: sql: no rows in result set"));
    EXPECT_EQ(st.dayEntries, (std::vector<int>{0}));
    EXPECT_EQ(st.calDayIdx, (std::map<std::string, int>{{"2024-03-05", 0}}));
}

TEST_F(GalleryTest, FollowsNewAndDeletedScreenshotsHoldingTheShownOne) {
    add(localTime(2024, 3, 5, 9, 0, 0), "erstes");
    add(localTime(2024, 3, 5, 9, 1, 0), "zweites");
    add(localTime(2024, 3, 5, 9, 2, 0), "drittes");
    open();
    selectEntry(st, 1);
    st.zoom = 2;
    add(localTime(2024, 3, 6, 8, 0, 0), "neu");
    ASSERT_TRUE(testutil::waitFor([&] { return frame(), st.entries.size() == 4; }, 5s));
    EXPECT_EQ(st.idx, 1);
    EXPECT_EQ(st.zoom, 2) << "the shown screenshot is not loaded again";
    EXPECT_EQ(line1().substr(0, 9), "[2 / 4]  ");
    EXPECT_EQ(st.calDayIdx.count("2024-03-06"), 1u);

    const std::int64_t first = unixMillis(localTime(2024, 3, 5, 9, 0, 0));
    ASSERT_TRUE(dbDeleteRange(first, first));
    ASSERT_TRUE(testutil::waitFor([&] { return frame(), st.entries.size() == 3; }, 5s));
    EXPECT_EQ(st.idx, 0);
    EXPECT_EQ(line2(), "prog  -  zweites");
    EXPECT_EQ(st.zoom, 2);

    // A search follows too, with what it matches only.
    search("neu");
    ASSERT_EQ(st.entries.size(), 1u);
    add(localTime(2024, 3, 6, 8, 1, 0), "anderes");
    add(localTime(2024, 3, 6, 8, 2, 0), "noch neuer");
    ASSERT_TRUE(testutil::waitFor([&] { return frame(), st.entries.size() == 2; }, 5s));
    EXPECT_EQ(st.listedMark.count, 5);
    EXPECT_EQ(st.idx, 0);
}

TEST_F(GalleryTest, LongTitlesAreCutAtACharacterBoundary) {
    // Narrow letters, so the line fits without the label shortening it.
    const std::string ascii90(90, 'i');
    const std::string cutInside = std::string(89, 'l') + "\xC3\xA4" + "c";  // ä spans bytes 89 and 90
    add(localTime(2024, 3, 5, 9, 0, 0), ascii90);
    add(localTime(2024, 3, 5, 9, 1, 0), ascii90 + "z");
    add(localTime(2024, 3, 5, 9, 2, 0), cutInside);
    open();
    EXPECT_EQ(line2(), "prog  -  " + std::string(89, 'l') + "...");
    clickText("  <  ");
    EXPECT_EQ(line2(), "prog  -  " + ascii90 + "...");
    clickText("  <  ");
    EXPECT_EQ(line2(), "prog  -  " + ascii90);
}

TEST_F(GalleryTest, DayKeysFollowLocalTimeAcrossMidnightAndDaylightSaving) {
    const TimePoint beforeMidnight = localTime(2024, 3, 30, 23, 59, 59);
    const TimePoint afterMidnight = localTime(2024, 3, 31, 0, 0, 1);   // the day clocks go forward
    const TimePoint afterSwitch = localTime(2024, 3, 31, 23, 30, 0);   // 21:30 UTC
    const TimePoint autumnLate = localTime(2024, 10, 27, 0, 30, 0);    // 22:30 UTC the day before
    for (TimePoint t : {beforeMidnight, afterMidnight, afterSwitch, autumnLate}) add(t);
    add(localTime(2024, 10, 27, 23, 59, 0));
    open();
    EXPECT_EQ(st.calDayIdx, (std::map<std::string, int>{{"2024-03-30", 0}, {"2024-03-31", 1}, {"2024-10-27", 3}}));
    EXPECT_EQ(st.dayEntries, (std::vector<int>{3, 4}));
    selectEntry(st, 1);
    EXPECT_EQ(st.dayEntries, (std::vector<int>{1, 2}));
    EXPECT_EQ(buildDayIndex(st.entries), st.calDayIdx);
}

// ---- Timeline ---------------------------------------------------------------

TEST_F(GalleryTest, TimelineDrawsTheDaysTicksAndSeeksToTheNearest) {
    add(localTime(2024, 3, 5, 9, 0, 0));
    add(localTime(2024, 3, 5, 9, 1, 0));
    add(localTime(2024, 3, 5, 17, 0, 0));
    add(localTime(2024, 3, 6, 8, 0, 0));  // another day: no tick
    open();
    selectEntry(st, 0);
    frame();
    const RectF bar = areaOf(&st.scrubTag);
    const float track = bar.width() - 8;
    ASSERT_EQ(fills(rgba(0x1e1e1eff)).size(), 1u);
    EXPECT_EQ(bar.height(), 20);
    auto current = fills(rgba(0xdc4646ff));
    auto others = fills(rgba(0x466eaac8));
    ASSERT_EQ(current.size(), 1u);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(current[0]->rect, (RectF{bar.x0 + 4, bar.y0 + 2, bar.x0 + 6, bar.y0 + 18}));
    EXPECT_EQ(others[0]->rect.x0, bar.x0 + 4 + int(60.0 / (8 * 3600) * track));
    EXPECT_EQ(others[1]->rect.x0, bar.x0 + 4 + track);

    // The middle of the track aims at 13:00: 09:01 is nearest.
    send({.type = InputEvent::Type::Press, .pos = {bar.x0 + 4 + track / 2, bar.y0 + 5}});
    EXPECT_EQ(st.idx, 1);
    // Dragged past either end: the day's last and first.
    send({.type = InputEvent::Type::Move, .pos = {bar.x1 + 300, bar.y0 - 50}});
    EXPECT_EQ(st.idx, 2);
    send({.type = InputEvent::Type::Move, .pos = {bar.x0 - 300, bar.y0}});
    EXPECT_EQ(st.idx, 0);
    send({.type = InputEvent::Type::Release, .pos = {bar.x0 - 300, bar.y0}});
}

TEST_F(GalleryTest, SeekingTiesSingleDaysAndEqualTimes) {
    add(localTime(2024, 3, 5, 10, 0, 0));
    add(localTime(2024, 3, 5, 12, 0, 0));
    add(localTime(2024, 3, 6, 9, 0, 0));  // alone on its day
    add(localTime(2024, 3, 7, 9, 0, 0));  // two at the same time
    add(localTime(2024, 3, 7, 9, 0, 0));
    open();
    selectEntry(st, 1);
    scrubSeek(st, 4 + 50, 100);  // exactly halfway: the earlier one
    EXPECT_EQ(st.idx, 0);
    scrubSeek(st, 4 + 51, 100);
    EXPECT_EQ(st.idx, 1);
    st.zoom = 3;
    scrubSeek(st, 1000, 100);  // the current one: nothing happens
    EXPECT_EQ(st.zoom, 3);

    selectEntry(st, 2);
    frame();
    EXPECT_TRUE(fills(rgba(0xdc4646ff)).empty());
    const RectF bar = areaOf(&st.scrubTag);
    send({.type = InputEvent::Type::Press, .pos = {bar.x0 + 4, bar.y0 + 5}});
    EXPECT_EQ(st.idx, 2);
    send({.type = InputEvent::Type::Release, .pos = {bar.x0 + 4, bar.y0 + 5}});

    selectEntry(st, 4);
    frame();
    EXPECT_TRUE(fills(rgba(0xdc4646ff)).empty());
    EXPECT_TRUE(fills(rgba(0x466eaac8)).empty());
    scrubSeek(st, 4, 100);
    EXPECT_EQ(st.idx, 4);
}

// ---- Calendar ---------------------------------------------------------------

TEST_F(GalleryTest, CalendarGridsStartOnMonday) {
    open();
    const struct {
        int year, month;
        int firstPos, lastPos;
    } months[] = {{2021, 2, 0, 27}, {2026, 3, 6, 36}, {2024, 12, 6, 36}};
    for (const auto& m : months) {
        st.calYear = m.year;
        st.calMonth = m.month;
        frame();
        // Day numbers in the grid sit in seven columns of 26 dp rows, in order.
        std::vector<const Drawn*> numbers;
        for (const Drawn* d : h.texts())
            if (d->color == rgba(0x323232ff) || d->color == rgba(0x5a5a5aff)) numbers.push_back(d);
        ASSERT_FALSE(numbers.empty());
        ASSERT_EQ(*numbers.front()->text, "1");
        const Drawn* mo = h.text("Mo");
        const Drawn* so = h.text("So");
        ASSERT_TRUE(mo && so);
        const float colWidth = (so->rect.x0 - mo->rect.x0) / 6;
        auto column = [&](const Drawn* d) { return int(std::lround((d->rect.x0 - mo->rect.x0) / colWidth)); };
        auto row = [&](const Drawn* d) { return int((d->rect.y0 - numbers.front()->rect.y0) / 26); };
        EXPECT_EQ(column(numbers.front()), m.firstPos % 7) << m.year << "-" << m.month;
        EXPECT_EQ(row(numbers.back()) * 7 + column(numbers.back()), m.lastPos) << m.year << "-" << m.month;
    }
}

TEST_F(GalleryTest, MonthButtonsCrossYears) {
    open();
    st.calYear = 2025;
    st.calMonth = 1;
    frame();
    EXPECT_TRUE(h.text("Jan 2025"));
    clickText("<");
    EXPECT_TRUE(h.text("Dec 2024"));
    clickText(">");
    EXPECT_TRUE(h.text("Jan 2025"));
}

TEST_F(GalleryTest, CalendarMarksDaysAndJumpsToTheEarliestOfADay) {
    const TimePoint now = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    const std::tm today = localCalendar(tt);
    // Two days of the current month other than today, and today.
    const int y = today.tm_year + 1900, mo = today.tm_mon + 1, d = today.tm_mday;
    const int other = d > 15 ? 2 : 20;
    add(localTime(y, mo, other, 8, 0, 0));
    add(localTime(y, mo, other, 9, 0, 0));
    add(localTime(y, mo, other + 1, 9, 0, 0));
    add(localTime(y, mo, d, 0, 30, 0));
    open();
    selectEntry(st, st.calDayIdx.at(dayKey(localTime(y, mo, d, 12, 0, 0))));
    frame();
    // Today is current: red, not green.
    const std::string todayText = std::to_string(d);
    EXPECT_EQ(h.text(todayText)->color, rgba(0xdcdcdcff));
    EXPECT_EQ(fills(rgba(0xc83c3cff)).size(), 1u);
    EXPECT_EQ(fills(rgba(0x326432ff)).size(), 0u);
    EXPECT_EQ(fills(rgba(0x28468cc8)).size(), 2u);
    EXPECT_TRUE(h.text("3 Tage gespeichert"));

    clickText(std::to_string(other).c_str());
    const int earliest = st.calDayIdx.at(dayKey(localTime(y, mo, other, 12, 0, 0)));
    EXPECT_EQ(st.idx, earliest);
    EXPECT_EQ(st.dayEntries, (std::vector<int>{earliest, earliest + 1}));
    EXPECT_EQ(fills(rgba(0x326432ff)).size(), 1u);  // today now green
    // A day without screenshots takes no click.
    const int empty = other + 5;
    clickText(std::to_string(empty).c_str());
    EXPECT_EQ(st.idx, earliest);
    EXPECT_EQ(h.text(std::to_string(empty))->color, rgba(0x323232ff));
}

}  // namespace
