#pragma once
// Tesseract's LSTM recognizer, set up for screens: sparse text anywhere on
// the frame, a local threshold (a mid-grey dialog defeats a global one), and
// the preparation of preprocess.h in front of it.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/textregions.h"

namespace tesseract {
class TessBaseAPI;
}

struct RecognizedWord {
    ScreenWord word;   // box in frame pixels
    float confidence;  // 0..100
};

// Words below this confidence are mostly noise read from icons and edges.
inline constexpr float minWordConfidence = 50;

// Sets the page mode and the variables screens are read with on an
// initialised `tess`.
Status applyScreenSettings(tesseract::TessBaseAPI& tess);

class TextEngine {
public:
    // `languages` as Tesseract names them ("deu", "eng"); `dataDir` holds
    // their .traineddata files, empty for the library's own folder.
    static Result<std::unique_ptr<TextEngine>> create(const std::vector<std::string>& languages,
                                                      const std::string& dataDir = {});
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Reads one rectangle of the frame (clipped to it).
    Result<std::vector<RecognizedWord>> read(const GreyImage& frame, TextRect region);
    // Reads each region, or the whole frame when `regions` is empty; keeps
    // the words of at least minWordConfidence.
    Result<std::vector<ScreenWord>> readWords(const GreyImage& frame, std::span<const TextRect> regions);

private:
    struct Api;
    explicit TextEngine(std::unique_ptr<Api> api);
    std::unique_ptr<Api> api_;
};
