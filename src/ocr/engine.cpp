// The recognizer on Tesseract's base API, one frame region at a time.
#include "ocr/engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>

#include "ocr/preprocess.h"

struct TextEngine::Api {
    tesseract::TessBaseAPI tess;
};

namespace {

// Variables as the engine is meant to run; each was measured on screens.
constexpr std::pair<const char*, const char*> screenSettings[] = {
    {"thresholding_method", "2"},  // Sauvola: local, so grey grounds keep their text
    {"tessedit_do_invert", "0"},   // dark grounds are inverted beforehand, once
    {"user_defined_dpi", "96"},    // screens carry no resolution; silences the guess
};

bool hasLetterOrDigit(const std::string& s) {
    // Any byte of a multi-byte UTF-8 sequence counts: those are letters of other scripts.
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    });
}

std::string joined(const std::vector<std::string>& languages) {
    std::string out;
    for (const std::string& l : languages) out += (out.empty() ? "" : "+") + l;
    return out;
}

TextRect clippedTo(TextRect r, const GreyImage& frame) {
    int x0 = std::clamp(r.x, 0, frame.width), y0 = std::clamp(r.y, 0, frame.height);
    int x1 = std::clamp(r.right(), x0, frame.width), y1 = std::clamp(r.bottom(), y0, frame.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

RecognizedWord mappedBack(const PreparedText& p, std::string text, int l, int t, int r, int b, float conf) {
    const int num = p.scaleNumerator, den = p.scaleDenominator;
    auto down = [&](int v) { return v * den / num; };
    auto up = [&](int v) { return (v * den + num - 1) / num; };
    int x0 = p.offsetX + down(l), y0 = p.offsetY + down(t);
    int x1 = p.offsetX + up(r), y1 = p.offsetY + up(b);
    return {ScreenWord{std::move(text), x0, y0, x1 - x0, y1 - y0}, conf};
}

}  // namespace

Status applyScreenSettings(tesseract::TessBaseAPI& tess) {
    tess.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    for (auto [name, value] : screenSettings)
        if (!tess.SetVariable(name, value)) return fail(std::string("texterkennung: einstellung ") + name + " unbekannt");
    return {};
}

TextEngine::TextEngine(std::unique_ptr<Api> api) : api_(std::move(api)) {}
TextEngine::~TextEngine() { api_->tess.End(); }

Result<std::unique_ptr<TextEngine>> TextEngine::create(const std::vector<std::string>& languages,
                                                       const std::string& dataDir) {
    if (languages.empty()) return fail("texterkennung: keine sprache angegeben");
    auto api = std::make_unique<Api>();
    std::string langs = joined(languages);
    if (api->tess.Init(dataDir.empty() ? nullptr : dataDir.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        return fail("texterkennung: sprachdaten \"" + langs + "\" nicht ladbar");
    if (auto set = applyScreenSettings(api->tess); !set) return std::unexpected(set.error());
    return std::unique_ptr<TextEngine>(new TextEngine(std::move(api)));
}

Result<std::vector<RecognizedWord>> TextEngine::read(const GreyImage& frame, TextRect region) {
    region = clippedTo(region, frame);
    std::vector<RecognizedWord> words;
    // Tesseract rejects images of a few pixels; nothing readable is that small.
    if (region.w < 8 || region.h < 8) return words;
    PreparedText p = prepareForReading(frame, region);
    tesseract::TessBaseAPI& tess = api_->tess;
    tess.SetImage(p.image.pixels.data(), p.image.width, p.image.height, 1, p.image.width);
    if (tess.Recognize(nullptr) != 0) return fail("texterkennung: erkennung fehlgeschlagen");
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (!it) return words;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int l = 0, t = 0, r = 0, b = 0;
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
        words.push_back(mappedBack(p, text.get(), l, t, r, b, it->Confidence(tesseract::RIL_WORD)));
    } while (it->Next(tesseract::RIL_WORD));
    tess.Clear();
    return words;
}

Result<std::vector<ScreenWord>> TextEngine::readWords(const GreyImage& frame, std::span<const TextRect> regions) {
    const TextRect whole{0, 0, frame.width, frame.height};
    std::vector<ScreenWord> out;
    for (const TextRect& region : regions.empty() ? std::span<const TextRect>(&whole, 1) : regions) {
        auto words = read(frame, region);
        if (!words) return std::unexpected(words.error());
        for (RecognizedWord& w : *words)
            if (w.confidence >= minWordConfidence && hasLetterOrDigit(w.word.text)) out.push_back(std::move(w.word));
    }
    return out;
}
