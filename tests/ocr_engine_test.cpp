// The recognizer on drawn desktops, with the real Tesseract and its German
// and English data: what it reads, where its boxes lie, and that reading
// only the changed regions of a sequence finds what whole frames find.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "core/db.h"
#include "core/textindex.h"
#include "ocr/engine.h"
#include "ocr/preprocess.h"
#include "os/tessdata.h"
#include "support/testutil.h"
#include "support/textscreens.h"

namespace {

std::unique_ptr<TextEngine> germanAndEnglish() {
    auto engine = TextEngine::create({"deu", "eng"});
    if (!engine) ADD_FAILURE() << engine.error().msg;
    return engine ? std::move(*engine) : nullptr;
}

std::multiset<std::string> comparableWords(const std::vector<ScreenWord>& words) {
    std::multiset<std::string> out;
    for (const ScreenWord& w : words) out.insert(comparable(w.text));
    return out;
}

// The drawn words (4 letters or more) not among the read ones.
std::vector<std::string> missed(const DrawnScreen& screen, const std::vector<ScreenWord>& read) {
    std::multiset<std::string> got = comparableWords(read);
    std::vector<std::string> out;
    for (const ExpectedWord& w : wordsOf(screen))
        if (!got.contains(w.text)) out.push_back(w.text);
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += w + " ";
    return s;
}

TEST(OcrEngine, ReadsLightDarkGreyAndSmallTextOfAWholeDesktop) {
    auto engine = germanAndEnglish();
    ASSERT_TRUE(engine);
    DrawnScreen screen = drawDesktop({});
    auto words = engine->readWords(storedGrey(screen.rgba), {});
    ASSERT_TRUE(words) << words.error().msg;
    std::vector<std::string> miss = missed(screen, *words);
    std::size_t expected = wordsOf(screen).size();
    // The drawn screen has 12-20 px text on white, light grey, dark and
    // mid-grey grounds. Linux and Windows each miss one of its 109 words, each
    // another word with an umlaut: the pixels are the same, but the C
    // runtimes' exp, log and tanh differ in the last bit for some inputs,
    // and the recognizer's network computes with them. Up to 4 % may be missed.
    EXPECT_LE(miss.size(), expected / 25) << "missed " << miss.size() << " of " << expected << ": " << joined(miss);
}

TEST(OcrEngine, BoxesLieOnTheirWords) {
    auto engine = germanAndEnglish();
    ASSERT_TRUE(engine);
    DrawnScreen screen = drawDesktop({});
    GreyImage grey = storedGrey(screen.rgba);
    auto words = engine->readWords(grey, {});
    ASSERT_TRUE(words) << words.error().msg;
    int checked = 0;
    for (const DrawnText& line : screen.texts) {
        std::string first = comparable(line.text.substr(0, line.text.find(' ')));
        for (const ScreenWord& w : *words) {
            if (comparable(w.text) != first || std::abs(w.y - line.box.y) > line.box.h) continue;
            ++checked;
            // The first word starts where its line was drawn and spans the line's glyphs.
            EXPECT_NEAR(w.x, line.box.x, 3) << w.text;
            EXPECT_GE(w.y, line.box.y - 2) << w.text;
            EXPECT_LE(w.y + w.h, line.box.y + line.box.h + 2) << w.text;
            EXPECT_GT(w.h, line.box.h / 3) << w.text;
        }
    }
    EXPECT_GE(checked, int(screen.texts.size()) * 3 / 4);
}

// The code points of a UTF-8 text, each as its own bytes.
std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            out.emplace_back(1, char(c));
        else if (!out.empty())
            out.back() += char(c);
    }
    return out;
}

// Chinese has no spaces, so the line is found by any run of two or more of
// its characters, through the store's index as the gallery searches it.
// Debian's data package tesseract-ocr-chi-sim; the Windows build ships
// German and English only, so there the test skips.
TEST(OcrEngine, FindsEveryRunOfTwoOrMoreCharactersOfAReadChineseLine) {
    if (!checkOcrLanguages({"chi_sim"}))
        GTEST_SKIP() << "no Chinese language data (tesseract-ocr-chi-sim) in " << tessdataDir().string();
    auto engine = TextEngine::create({"chi_sim", "deu", "eng"});
    ASSERT_TRUE(engine) << engine.error().msg;
    DesktopState state;
    state.cjkLine = true;
    auto words = (*engine)->readWords(storedGrey(drawDesktop(state).rgba), {});
    ASSERT_TRUE(words) << words.error().msg;
    std::string all;
    for (const ScreenWord& w : *words) all += w.text;
    ASSERT_NE(all.find(chineseLine), std::string::npos) << all;

    testutil::TempDir dir;
    ASSERT_TRUE(openDB(dir.path().string()));
    auto session = dbNewSession("s");
    ASSERT_TRUE(session);
    ASSERT_TRUE(dbInsert(*session, TimePoint{}, "Browser", "browser", 1, desktopWidth, desktopHeight,
                         std::vector<unsigned char>{1}));
    auto job = dbNextTextJob();
    ASSERT_TRUE(job && *job);
    ASSERT_TRUE(dbStoreScreenText((*job)->id, *words));
    const std::vector<std::string> chars = codePoints(chineseLine);
    for (std::size_t from = 0; from < chars.size(); ++from) {
        std::string run = chars[from];
        for (std::size_t to = from + 1; to < chars.size(); ++to) {
            run += chars[to];
            auto hits = dbSearch(run, SearchOrder::newestFirst);
            ASSERT_TRUE(hits) << hits.error().msg;
            EXPECT_EQ(hits->size(), 1u) << run;
            EXPECT_TRUE(hits->empty() || hits->front().inScreenText) << run;
        }
    }
    closeDB();
    dbSetCurrentSession(0);
}

// Per frame of the working sequence, the words read from the changed regions
// (with the rest carried over) against a reading of the whole frame: of the
// drawn words (4 letters or more) the whole reading finds, the changed one
// misses at most 4 (a word read at a region's edge, or read differently in
// another layout of the page: 2 on Linux, 4 with the Windows build), and it
// keeps at most 4 words that are no longer on the screen (stale ones carried
// over a scroll or a switch) beyond what the whole reading sees.
TEST(OcrEngine, ChangedRegionsGiveTheWordsOfWholeFrames) {
    constexpr std::size_t tolerance = 4;
    auto engine = germanAndEnglish();
    ASSERT_TRUE(engine);
    TextReadHistory history;
    int partial = 0;
    std::vector<DrawnScreen> screens;
    std::set<std::string> everDrawn;
    for (const DesktopState& state : workingSequence()) {
        screens.push_back(drawDesktop(state));
        for (const ExpectedWord& w : wordsOf(screens.back())) everDrawn.insert(w.text);
    }
    const std::vector<DesktopState> states = workingSequence();
    for (std::size_t i = 0; i < states.size(); ++i) {
        const DesktopState& state = states[i];
        const DrawnScreen& screen = screens[i];
        GreyImage grey = storedGrey(screen.rgba);
        auto whole = engine->readWords(grey, {});
        ASSERT_TRUE(whole);
        TextReadPlan plan = history.plan(grey, 1);
        std::vector<ScreenWord> words = *whole;
        if (!plan.wholeFrame) {
            partial += 1;
            auto read = engine->readWords(grey, plan.regions);
            ASSERT_TRUE(read);
            words = mergeTextRead(plan, std::move(*read));
        }
        std::multiset<std::string> byWhole = comparableWords(*whole), byChanged = comparableWords(words);
        std::set<std::string> drawn;
        for (const ExpectedWord& w : wordsOf(screen)) drawn.insert(w.text);
        std::vector<std::string> missed, stale;
        for (const std::string& w : drawn)
            if (byWhole.contains(w) && !byChanged.contains(w)) missed.push_back(w);
        for (const std::string& w : everDrawn)
            if (!drawn.contains(w) && byChanged.contains(w) && !byWhole.contains(w)) stale.push_back(w);
        std::string where = "typed " + std::to_string(state.typedWords) + ", scrolled " + std::to_string(state.scrollLines);
        EXPECT_LE(missed.size(), tolerance) << where << ": missed " << joined(missed);
        EXPECT_LE(stale.size(), tolerance) << where << ": stale " << joined(stale);
        history.add(std::move(grey), 1, std::move(words));
    }
    EXPECT_GE(partial, 12) << "most frames of the sequence change only a little";
}

}  // namespace
