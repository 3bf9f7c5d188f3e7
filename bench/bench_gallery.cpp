#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/db.h"
#include "core/imaging.h"
#include "ui/gui.h"
#include "ui/render.h"
#include "views/gallery.h"
#include "yearstore.h"

// The gallery's opening and search over a year of recording (yearstore.h);
// its steps and frames over a store of 100 000 screenshots with 20 KB JPEGs
// spread over 60 days, plus the two newest as 1920 x 1080 JPEGs, built once
// per process in a temporary folder.
namespace {

constexpr int kShots = 100'000;
constexpr std::int64_t kFirstMs = 1'700'000'000'000;
constexpr std::int64_t kStepMs = 60LL * 86'400'000 / kShots;
constexpr ui::Point kWindow{1200, 760};

// A photo-like picture: smooth gradients with some grain, so the JPEG has
// the size of a real screenshot's.
std::vector<unsigned char> pictureJpeg(int w, int h, int grain, std::int64_t quality) {
    ::Image img(w, h);
    std::mt19937 gen(7);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < w; ++x) {
            int noise = grain ? int(gen() % unsigned(grain)) : 0;
            row[4 * x] = std::uint8_t((x * 255 / w + noise) & 0xff);
            row[4 * x + 1] = std::uint8_t((y * 255 / h + noise) & 0xff);
            row[4 * x + 2] = std::uint8_t(((x ^ y) + noise) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    JpegEncoder enc;
    auto bytes = enc.encode(img.view(), quality);
    if (!bytes) std::abort();
    return *bytes;
}

void mustSucceed(int rc, sqlite3* db) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
    std::fprintf(stderr, "gallery bench store: %s\n", sqlite3_errmsg(db));
    std::abort();
}

class GalleryStore {
public:
    GalleryStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mervane-gallery-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        if (!openDB(dir_.string()) || !dbNewSession("2024-03-05_14-07-09")) std::abort();
        closeDB();
        writeRows();
        open();
    }
    void open() const {
        if (!openDB(dir_.string())) std::abort();
    }
    ~GalleryStore() {
        closeDB();
        std::filesystem::remove_all(dir_);
    }

private:
    // Straight into the file in one transaction: a hundred thousand single
    // inserts would take minutes.
    void writeRows() {
        sqlite3* db = nullptr;
        mustSucceed(sqlite3_open((dir_ / "recorder.db").c_str(), &db), db);
        mustSucceed(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        mustSucceed(sqlite3_prepare_v2(db,
                                       "INSERT INTO screenshots (session_id, captured_at, window_title, process_name,"
                                       " monitor_count, width, height, jpeg_data) VALUES (1, ?, ?, ?, 1, ?, ?, ?)",
                                       -1, &insert, nullptr),
                    db);
        const auto small = pictureJpeg(320, 200, 160, 90);
        const auto large = pictureJpeg(1920, 1080, 24, 50);
        for (int i = 0; i < kShots + 2; ++i) {
            const bool big = i >= kShots;
            const auto& jpeg = big ? large : small;
            std::string title = "Grüße an Jürgen – Отчёт " + std::to_string(i % 613) + " - Editor";
            sqlite3_bind_int64(insert, 1, kFirstMs + std::int64_t(i) * kStepMs);
            sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, i % 3 ? "editor.exe" : "browser.exe", -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 4, big ? 1920 : 320);
            sqlite3_bind_int(insert, 5, big ? 1080 : 200);
            sqlite3_bind_blob(insert, 6, jpeg.data(), int(jpeg.size()), SQLITE_STATIC);
            mustSucceed(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        mustSucceed(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }

    std::filesystem::path dir_;
};

// The 1080p store, open as the program's store again after benchmarks on
// stores of their own.
void useStore() {
    static GalleryStore store;
    store.open();
}

// A window-less GUI that draws the gallery, and a software target for it.
struct GalleryFrames {
    GalleryFrames() : gui(std::move(*ui::Gui::create(1))), target(std::move(*ui::Offscreen::create(kWindow))) {
        st = newGalleryState();
        st.loadCurrent();
    }
    ImDrawData* layout(const std::function<ui::Dimensions(ui::Context&)>& view) {
        return gui->frame(kWindow, ui::Clock::now(), [&](ui::Context& ctx) { view(ctx); });
    }
    void render(ImDrawData* data) { benchmark::DoNotOptimize(target.draw(*gui, data, ui::rgba(0xffffffff))); }

    ui::Theme theme;
    galleryState st;
    std::unique_ptr<ui::Gui> gui;
    ui::Offscreen target;
};

// The process's resident memory, after handing freed heap back.
double residentMegabytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

}  // namespace

// The gallery as the window opens it on a year of recording: the listing,
// its day index and the newest screenshot's image. The counters give the
// memory the gallery added and what stays after it is dropped.
static void BM_GalleryOpen(benchmark::State& state) {
    yearbench::yearStoreOf(state.range(0));
    double addedMB = 0, keptMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = residentMegabytes();
        state.ResumeTiming();
        {
            galleryState st = newGalleryState();
            st.loadCurrent();
            state.PauseTiming();
            if (st.entries.size() < std::size_t(state.range(0)) || !st.loadErr.empty()) state.SkipWithError("open");
            addedMB = residentMegabytes() - before;
        }
        keptMB = residentMegabytes() - before;
        state.ResumeTiming();
    }
    state.counters["added_mb"] = addedMB;
    state.counters["kept_mb"] = keptMB;
}
BENCHMARK(BM_GalleryOpen)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search as the gallery runs it off the frame, and the frame that shows
// its listing (its day index and the layout). Both texts match every
// screenshot (each title starts with "Dokument"): the longest listing a
// search can give.
static void BM_GallerySearch(benchmark::State& state) {
    yearbench::yearStoreOf(state.range(0));
    GalleryFrames f;
    const char* queries[] = {"dokument", "DOKUMENT"};
    int turn = 0;
    for (auto _ : state) {
        auto result = runGallerySearch(queries[turn++ % 2]);
        if (!result) state.SkipWithError("search");
        else applySearchResult(f.st, std::move(*result));
        benchmark::DoNotOptimize(f.layout([&](ui::Context& c) { return drawGallery(f.theme, f.st, c); }));
    }
    state.counters["entries"] = double(f.st.entries.size());
}
BENCHMARK(BM_GallerySearch)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step between the two 1080p screenshots: decode, the day's entries
// among all 100 000, and the new texture drawn by the software renderer.
static void BM_GalleryStep(benchmark::State& state) {
    useStore();
    GalleryFrames f;
    const int last = int(f.st.entries.size()) - 1;
    for (auto _ : state) {
        selectEntry(f.st, f.st.idx == last ? last - 1 : last);
        f.render(f.layout([&](ui::Context& c) { return drawZoomedImage(f.st, c); }));
    }
    if (!f.st.loadErr.empty()) state.SkipWithError(f.st.loadErr.c_str());
}
BENCHMARK(BM_GalleryStep)->Name("BM_GalleryStep/1920x1080")->Unit(benchmark::kMillisecond);

// A whole gallery frame at 1200 x 760 with the 1080p screenshot shown:
// layout and software rendering.
static void BM_FrameGallery(benchmark::State& state) {
    useStore();
    GalleryFrames f;
    for (auto _ : state) f.render(f.layout([&](ui::Context& c) { return drawGallery(f.theme, f.st, c); }));
}
BENCHMARK(BM_FrameGallery)->Unit(benchmark::kMillisecond);
