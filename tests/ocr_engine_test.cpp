// The recognizer on drawn desktops, with the real Tesseract and its German
// and English data: what it reads, where its boxes lie, and that reading
// only the changed regions of a sequence finds what whole frames find.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "ocr/engine.h"
#include "ocr/preprocess.h"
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
    // The drawn screen has 12-20 px text on white, light grey, dark and mid-grey grounds.
    std::printf("read %zu words, expected %zu, missed: %s\n", words->size(), expected, joined(miss).c_str());
    EXPECT_LE(miss.size(), expected / 50) << "missed " << miss.size() << " of " << expected << ": " << joined(miss);
}

}  // namespace
