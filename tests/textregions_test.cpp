// Which parts of a frame are read again: changed cells merged into
// rectangles widened to their text line, and the words carried over.
#include <gtest/gtest.h>

#include <map>

#include "core/textregions.h"

namespace {

constexpr int W = 640, H = 480;

GreyImage blank() {
    GreyImage g(W, H);
    std::fill(g.pixels.begin(), g.pixels.end(), std::uint8_t(240));
    return g;
}

// A row of glyph-like dark bars, as a text line looks to the grid.
void drawLine(GreyImage& g, int x0, int x1, int y, int height = 12, int seed = 0) {
    for (int x = x0; x < x1; ++x)
        if ((x + seed) % 7 < 3)
            for (int dy = 0; dy < height; ++dy) g.row(y + dy)[x] = 20;
}

ScreenWord word(const char* text, int x, int y, int w = 40, int h = 12) { return {text, x, y, w, h}; }

TEST(TextRegions, UnchangedFrameCarriesEveryWordAndReadsNothing) {
    GreyImage frame = blank();
    drawLine(frame, 20, 400, 100);
    std::vector<ScreenWord> words{word("Rechnung", 20, 100), word("Betrag", 100, 100)};
    TextReadPlan plan = planTextRead(frame, words, frame);
    EXPECT_FALSE(plan.wholeFrame);
    EXPECT_TRUE(plan.regions.empty());
    EXPECT_EQ(mergeTextRead(plan, {}).size(), 2u);
}

TEST(TextRegions, AChangedWordBringsItsWholeLineAndKeepsOtherLines) {
    GreyImage before = blank();
    drawLine(before, 20, 400, 100);
    drawLine(before, 20, 400, 200);
    GreyImage after = before;
    drawLine(after, 400, 440, 100, 12, 3);  // a word typed at the end of the first line
    std::vector<ScreenWord> words{word("erste", 20, 100), word("zweite", 20, 200)};
    TextReadPlan plan = planTextRead(before, words, after);
    ASSERT_FALSE(plan.wholeFrame);
    ASSERT_EQ(plan.regions.size(), 1u);
    const TextRect& r = plan.regions[0];
    EXPECT_LE(r.x, 20) << "widened to the line's start";
    EXPECT_GE(r.right(), 440);
    EXPECT_LE(r.y, 100);
    EXPECT_GE(r.bottom(), 112);
    EXPECT_LT(r.h, 80) << "not grown into the next line";
    ASSERT_EQ(plan.carried.size(), 1u);
    EXPECT_EQ(plan.carried[0].text, "zweite");

    // Read again: the line's words come from the reading; a word read in the
    // margin only (the next line cut by the region) is dropped.
    std::vector<ScreenWord> read{word("erste", 20, 100), word("neu", 400, 100), word("zwe", 20, r.bottom() - 4, 20, 4)};
    std::vector<ScreenWord> merged = mergeTextRead(plan, read);
    std::vector<std::string> texts;
    for (const ScreenWord& w : merged) texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"zweite", "erste", "neu"}));
}

TEST(TextRegions, ChangesFarApartAreReadApartAndOverlappingOnesTogether) {
    GreyImage before = blank(), after = blank();
    drawLine(after, 20, 60, 20);      // top left
    drawLine(after, 560, 620, 440);   // bottom right
    drawLine(after, 300, 340, 200);
    drawLine(after, 300, 340, 214);   // touches the one above
    TextReadPlan plan = planTextRead(before, {}, after);
    ASSERT_FALSE(plan.wholeFrame);
    EXPECT_EQ(plan.regions.size(), 3u);
    for (std::size_t i = 0; i < plan.regions.size(); ++i)
        for (std::size_t j = i + 1; j < plan.regions.size(); ++j) EXPECT_FALSE(plan.regions[i].intersects(plan.regions[j]));
}

TEST(TextRegions, AScrolledAreaMovesItsWordsAndReadsOnlyTheRowsThatCameIn) {
    constexpr int top = 96, spacing = 18, lines = 12;
    auto page = [&](int first) {
        GreyImage g = blank();
        for (int i = 0; i < lines; ++i) drawLine(g, 40, 300, top + i * spacing, 12, (first + i) * 5);
        return g;
    };
    std::vector<ScreenWord> words;
    for (int i = 0; i < lines; ++i) words.push_back(word(("zeile" + std::to_string(i)).c_str(), 40, top + i * spacing));
    words.push_back(word("daneben", 400, top));  // outside the page, unchanged
    // Scrolled by one line: line i+1 is where line i was, a new line at the bottom.
    TextReadPlan plan = planTextRead(page(0), words, page(1));
    ASSERT_FALSE(plan.wholeFrame);
    ASSERT_EQ(plan.regions.size(), 1u);
    EXPECT_GE(plan.regions[0].y, top + (lines - 3) * spacing) << "only the bottom is read";
    std::map<std::string, int> ys;
    for (const ScreenWord& w : plan.carried) ys[w.text] = w.y;
    EXPECT_FALSE(ys.contains("zeile0")) << "scrolled out";
    EXPECT_EQ(ys["zeile1"], top);
    EXPECT_EQ(ys["zeile7"], top + 6 * spacing);
    EXPECT_EQ(ys["daneben"], top);
    EXPECT_EQ(ys.size(), std::size_t(lines));  // zeile1..11 and daneben
}

TEST(TextRegions, AWindowBroughtBackTakesItsWordsFromWhenItWasShown) {
    GreyImage first = blank(), other = blank();
    drawLine(first, 20, 300, 100);
    drawLine(other, 20, 300, 100, 12, 4);
    GreyImage typedMore = first;
    drawLine(typedMore, 300, 330, 100, 12, 2);
    TextReadHistory history;
    history.add(first, 1, {word("erste", 20, 100)});
    history.add(other, 1, {word("andere", 20, 100)});

    TextReadPlan back = history.plan(first, 1);
    EXPECT_TRUE(back.regions.empty()) << "nothing to read";
    ASSERT_EQ(back.carried.size(), 1u);
    EXPECT_EQ(back.carried[0].text, "erste");
    // Not quite what was shown: read.
    EXPECT_EQ(history.plan(typedMore, 1).regions.size(), 1u);
    // Another monitor layout: the whole frame.
    EXPECT_TRUE(history.plan(first, 2).wholeFrame);

    TextReadHistory small(W * H);  // room for one frame
    small.add(first, 1, {word("erste", 20, 100)});
    small.add(other, 1, {word("andere", 20, 100)});
    EXPECT_EQ(small.plan(first, 1).regions.size(), 1u) << "the first frame was let go";
}

TEST(TextRegions, WholeFrameWhenMostChangedOrTheLayoutDiffers) {
    GreyImage before = blank(), after = blank();
    for (int y = 0; y + 12 < H; y += 16) drawLine(after, 0, W, y);
    EXPECT_TRUE(planTextRead(before, {}, after).wholeFrame);
    EXPECT_TRUE(planTextRead(GreyImage(W / 2, H), {}, before).wholeFrame);
    EXPECT_TRUE(planTextRead(GreyImage(), {}, before).wholeFrame);
}

TEST(TextRegions, JpegLikeNoiseIsNoChange) {
    GreyImage before = blank();
    drawLine(before, 20, 400, 100);
    GreyImage after = before;
    for (std::size_t i = 0; i < after.pixels.size(); i += 97) after.pixels[i] = std::uint8_t(after.pixels[i] ^ 8);
    after.row(300)[300] = 0;  // one stray pixel
    EXPECT_TRUE(planTextRead(before, {}, after).regions.empty());
}

TEST(TextRegions, GreyFromBothPixelOrders) {
    Image rgba(2, 1, PixelOrder::RGBA), bgra(2, 1, PixelOrder::BGRA);
    const std::uint8_t firstByteSet[4] = {255, 0, 0, 0};  // red in RGBA, blue in BGRA
    std::copy(firstByteSet, firstByteSet + 4, rgba.pixels.begin());
    std::copy(firstByteSet, firstByteSet + 4, bgra.pixels.begin());
    EXPECT_EQ(toGrey(rgba.view()).at(0, 0), 76);
    EXPECT_EQ(toGrey(bgra.view()).at(0, 0), 29);
}

}  // namespace
