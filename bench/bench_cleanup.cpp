#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/db.h"
#include "ui/gui.h"
#include "ui/render.h"
#include "views/mainwindow.h"
#include "views/vacuum.h"
#include "yearstore.h"

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kStoreDays = 60;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "cleanup bench store: %s\n", what.c_str());
    std::abort();
}

// `rows` screenshots spread evenly over the 60 days up to now, in one
// session. The range counts and the totals read only the indexes and the
// rows' first pages, so small images serve as well as real ones.
class CleanupStore {
public:
    explicit CleanupStore(std::int64_t rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mervane-cleanup-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        open();  // creates the schema
        closeDB();
        fill(rows);
        open();
        const auto start = std::chrono::steady_clock::now();
        if (auto totals = dbStats(); !totals) die(totals.error().msg);
        firstTotalsMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    ~CleanupStore() {
        closeDB();
        std::filesystem::remove_all(dir_);
    }
    CleanupStore(const CleanupStore&) = delete;
    CleanupStore& operator=(const CleanupStore&) = delete;

    // The first totals after opening, before the store keeps them current.
    double firstTotalsMs = 0;

private:
    void open() {
        if (auto opened = openDB(dir_.string()); !opened) die(opened.error().msg);
    }
    void fill(std::int64_t rows) {
        const std::int64_t end = unixMillis(std::chrono::system_clock::now());
        const std::int64_t step = kStoreDays * kDayMs / rows;
        const std::string sql =
            "PRAGMA synchronous=OFF; BEGIN;"
            "INSERT INTO sessions (id, name, started_at) VALUES (1, 'bench', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
            std::to_string(rows) +
            ") INSERT INTO screenshots (session_id, captured_at, window_title, process_name, monitor_count, "
            "width, height, jpeg_data) SELECT 1, " +
            std::to_string(end) + " - i * " + std::to_string(step) +
            ", 'Dokument ' || (i % 977) || ' - Editor', 'editor.exe', 1, 1920, 1080, randomblob(2000) FROM n;"
            "COMMIT;";
        sqlite3* db = nullptr;
        int rc = sqlite3_open((dir_ / "recorder.db").c_str(), &db);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        std::string err = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
        sqlite3_close(db);
        if (!err.empty()) die(err);
    }

    std::filesystem::path dir_;
};

// Built once for all runs of the benchmarks.
CleanupStore& storeOf(std::int64_t rows) {
    static std::unique_ptr<CleanupStore> store;
    static std::int64_t built = 0;
    if (!store || built != rows) {
        store.reset();
        store = std::make_unique<CleanupStore>(rows);
        built = rows;
    }
    return *store;
}

}  // namespace

// The preview of six months of a year of recording (yearstore.h): the
// bounds from the two pickers and the count of what they hold.
static void BM_CleanupPreview(benchmark::State& state) {
    yearbench::yearStoreOf(state.range(0));
    const auto now = std::chrono::system_clock::now();
    vacuumState st;
    st.fromPick.setDate(now - std::chrono::days(364));
    st.toPick.setDate(now - std::chrono::days(183));
    for (auto _ : state) {
        st.runPreview(now);
        if (!st.previewDone) state.SkipWithError(st.statusMsg.c_str());
    }
    state.counters["rows_in_range"] = double(st.previewCount);
}
BENCHMARK(BM_CleanupPreview)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The totals as the panel loads them on opening, on choosing the view and
// on "Aktualisieren". The counter gives the first load after opening the
// store, which reads the whole table once.
static void BM_CleanupTotals(benchmark::State& state) {
    state.counters["first_ms"] = storeOf(state.range(0)).firstTotalsMs;
    vacuumState st;
    for (auto _ : state) st.loadTotals();
    if (st.totalCount != state.range(0)) state.SkipWithError("wrong total");
}
BENCHMARK(BM_CleanupTotals)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One whole frame of the window on the cleanup view with an open calendar,
// a pending question and a status line: layout plus software rendering.
static void BM_FrameCleanup(benchmark::State& state) {
    constexpr ui::Point size{1200, 760};
    pauseCh.endReceiver();
    ui::Theme theme;
    mainWindowState win;
    win.activeView = viewCleanup;
    vacuumState& st = win.vacuum;
    st.toPick.setDate(std::chrono::system_clock::now());
    st.toPick.open = true;
    st.previewDone = st.confirming = true;
    st.previewCount = 1207;
    st.statusMsg = "Datenbank komprimiert.";
    auto gui = ui::Gui::create(1);
    auto target = ui::Offscreen::create(size);
    if (!gui || !target) {
        state.SkipWithError("no GUI");
        return;
    }
    for (auto _ : state) {
        ImDrawData* data = (*gui)->frame(size, ui::Clock::now(), [&](ui::Context& ctx) { drawMainWindow(theme, win, ctx); });
        benchmark::DoNotOptimize(target->draw(**gui, data, ui::rgba(0xffffffff)));
    }
    pauseCh.reopen();
}
BENCHMARK(BM_FrameCleanup)->Unit(benchmark::kMillisecond);
