// Costs of screen-text recognition, in CPU time of this process (run with
// OMP_THREAD_LIMIT=1, as the recorder starts its recognizer): a whole
// desktop, Tesseract on the same pixels with the engine's settings and as it
// comes, the changed regions of a working sequence, and a scripted working
// hour. `drawn_read` counts the drawn words (4 letters or more, 109 on the
// desktop) among the words read. Last, the text index's size against the
// JPEGs of such frames.
#include <benchmark/benchmark.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/db.h"
#include "core/textindex.h"
#include "ocr/engine.h"
#include "ocr/preprocess.h"
#include "support/testutil.h"
#include "support/textscreens.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TextEngine& engine() {
    static std::unique_ptr<TextEngine> e = std::move(*TextEngine::create({"deu", "eng"}));
    return *e;
}

const DrawnScreen& drawnDesktop() {
    static const DrawnScreen screen = drawDesktop({});
    return screen;
}

const GreyImage& desktop() {
    static const GreyImage g = storedGrey(drawnDesktop().rgba);
    return g;
}

double drawnWordsRead(const std::vector<std::string>& read) {
    std::multiset<std::string> got;
    for (const std::string& w : read) got.insert(comparable(w));
    auto drawn = wordsOf(drawnDesktop());
    return double(std::ranges::count_if(drawn, [&](const ExpectedWord& w) { return got.contains(w.text); }));
}

// The words of a finished recognition, as the engine keeps them.
std::vector<std::string> confidentWords(tesseract::TessBaseAPI& tess) {
    std::vector<std::string> words;
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (!it) return words;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (text && it->Confidence(tesseract::RIL_WORD) >= minWordConfidence) words.emplace_back(text.get());
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

const std::vector<GreyImage>& sequence() {
    static const std::vector<GreyImage> frames = [] {
        std::vector<GreyImage> out;
        for (const DesktopState& s : workingSequence()) out.push_back(storedGrey(drawDesktop(s).rgba));
        return out;
    }();
    return frames;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_OcrFullFrame(benchmark::State& state) {
    std::vector<std::string> words;
    for (auto _ : state) {
        auto read = engine().readWords(desktop(), {});
        words.clear();
        for (const ScreenWord& w : read.value_or(std::vector<ScreenWord>{})) words.push_back(w.text);
    }
    state.counters["words"] = double(words.size());
    state.counters["drawn_read"] = drawnWordsRead(words);
}

// Tesseract with the engine's page mode and variables, timed alone: on the
// grey frame as stored (argument 0: no inversion, no enlargement), or on the
// very pixels the engine hands it (argument 1: prepared beforehand, outside
// the timing), which is what the engine's whole-frame cost compares with.
void BM_OcrTesseractOwn(benchmark::State& state) {
    tesseract::TessBaseAPI tess;
    if (tess.Init(nullptr, "deu+eng", tesseract::OEM_LSTM_ONLY) != 0 || !applyScreenSettings(tess)) {
        state.SkipWithError("no language data");
        return;
    }
    const GreyImage& frame = desktop();
    const GreyImage g =
        state.range(0) != 0 ? prepareForReading(frame, {0, 0, frame.width, frame.height}).image : frame;
    std::vector<std::string> words;
    for (auto _ : state) {
        tess.SetImage(g.pixels.data(), g.width, g.height, 1, g.width);
        if (tess.Recognize(nullptr) == 0) words = confidentWords(tess);
        tess.Clear();
    }
    state.counters["words"] = double(words.size());
    state.counters["drawn_read"] = drawnWordsRead(words);
    tess.End();
}

// Tesseract as it comes (automatic page layout, its global threshold), on
// the same grey pixels, without any of the preparation.
void BM_OcrPlainTesseract(benchmark::State& state) {
    tesseract::TessBaseAPI tess;
    if (tess.Init(nullptr, "deu+eng", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("no language data");
        return;
    }
    const GreyImage& g = desktop();
    std::size_t words = 0;
    for (auto _ : state) {
        tess.SetImage(g.pixels.data(), g.width, g.height, 1, g.width);
        std::unique_ptr<char[]> text(tess.GetUTF8Text());
        words = std::count(text.get(), text.get() + std::strlen(text.get()), ' ');
        tess.Clear();
    }
    state.counters["spaces"] = double(words);
    tess.End();
}

// One frame's work as the recognizer does it: plan against the frames read
// before, read the regions (or the whole frame), merge.
struct Reader {
    TextReadHistory history;
    std::vector<ScreenWord> words;  // of the frame read last

    bool readNext(const GreyImage& frame) {
        TextReadPlan plan = history.plan(frame, 1);
        words = plan.carried;
        if (plan.wholeFrame || !plan.regions.empty()) {
            auto read = engine().readWords(frame, plan.regions);
            if (read) words = mergeTextRead(plan, std::move(*read));
        }
        history.add(frame, 1, words);
        return plan.wholeFrame;
    }
};

// CPU per frame over the sequence (typing, a clock, a notification,
// scrolling, a window switch), each read against the one before.
void BM_OcrChanged(benchmark::State& state) {
    const auto& frames = sequence();
    std::vector<double> perFrame;
    for (auto _ : state) {
        Reader reader;
        reader.readNext(frames[0]);
        for (std::size_t i = 1; i < frames.size(); ++i) {
            double t0 = cpuSeconds();
            reader.readNext(frames[i]);
            perFrame.push_back(cpuSeconds() - t0);
        }
    }
    state.counters["median_frame_ms"] = median(perFrame) * 1e3;
    double sum = std::accumulate(perFrame.begin(), perFrame.end(), 0.0);
    state.counters["mean_frame_ms"] = perFrame.empty() ? 0 : 1e3 * sum / double(perFrame.size());
}

// An hour at the default interval of 2 s, the sequence repeated with every
// tick storing its next frame (no tick left unchanged: the most work an
// hour of this sequence can make). The clock is simulated: the counter is
// the recognizer's CPU time over the hour's 3600 s, in percent of a core.
void BM_OcrWorkingHour(benchmark::State& state) {
    const auto& frames = sequence();
    const int ticks = int(state.range(0));
    double cpu = 0;
    int whole = 0;
    for (auto _ : state) {
        Reader reader;
        double t0 = cpuSeconds();
        for (int i = 0; i < ticks; ++i) whole += reader.readNext(frames[std::size_t(i) % frames.size()]);
        cpu = cpuSeconds() - t0;
    }
    const double hourSeconds = 2.0 * ticks;
    state.counters["core_percent"] = 100 * cpu / hourSeconds;
    state.counters["whole_frames"] = whole;
}

// The text index against the images it indexes: the frames of the working
// sequence stored as the capture loop stores them (full size, the default
// JPEG quality), each with the words the recognizer stores for it, in a
// store of `range(0)` screenshots. The counters are per screenshot.
void BM_TextIndexOfRealFrames(benchmark::State& state) {
    const std::vector<DesktopState> states = workingSequence();
    std::vector<std::vector<unsigned char>> jpegs;
    std::vector<std::vector<ScreenWord>> words;
    JpegEncoder encoder;
    Reader reader;
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto jpeg = encoder.encode(drawDesktop(states[i]).rgba.view(), Config{}.JpegQuality);
        if (!jpeg) return state.SkipWithError(jpeg.error().msg.c_str());
        jpegs.push_back(std::move(*jpeg));
        reader.readNext(sequence()[i]);
        words.push_back(reader.words);
    }
    const auto shots = std::size_t(state.range(0));
    double jpegBytes = 0, indexBytes = 0, wordCount = 0;
    for (auto _ : state) {
        testutil::TempDir dir;
        if (!openDB(dir.path().string())) return state.SkipWithError("store not opened");
        auto session = dbNewSession("bench");
        jpegBytes = wordCount = 0;
        for (std::size_t i = 0; session && i < shots; ++i) {
            const std::size_t frame = i % jpegs.size();
            auto id = dbInsert(*session, TimePoint(std::chrono::seconds(2 * i)), "Editor", "editor", 1, desktopWidth,
                               desktopHeight, jpegs[frame]);
            if (!id || !dbStoreScreenText(*id, words[frame])) break;
            jpegBytes += double(jpegs[frame].size());
            wordCount += double(words[frame].size());
        }
        indexBytes = double(dbTextIndexBytes().value_or(0));
        closeDB();
    }
    state.counters["jpeg_bytes_per_shot"] = jpegBytes / double(shots);
    state.counters["index_bytes_per_shot"] = indexBytes / double(shots);
    state.counters["index_percent_of_jpeg"] = 100 * indexBytes / jpegBytes;
    state.counters["words_per_shot"] = wordCount / double(shots);
}

}  // namespace

BENCHMARK(BM_TextIndexOfRealFrames)->Arg(1700)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OcrFullFrame)->Name("BM_OcrFullFrame/1920x1080")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_OcrTesseractOwn)->ArgName("prepared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_OcrPlainTesseract)->Name("BM_OcrPlainTesseract/1920x1080")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_OcrChanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_OcrWorkingHour)->Arg(1800)->Unit(benchmark::kSecond)->MeasureProcessCPUTime()->Iterations(1);
