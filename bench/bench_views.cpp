#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.h"
#include "support/testutil.h"
#include "ui/gui.h"
#include "ui/render.h"
#include "views/mainwindow.h"

namespace {

constexpr int kPrograms = 40;
constexpr ui::Point windowSize{1200, 760};

void orDie(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "bench views: %s\n", what.c_str());
    std::abort();
}

// A store of `rows` screenshots of 20 KB, one every 5 seconds up to now
// (100 000 of them span about six days), from 40 programs used unevenly.
class StatsStore {
public:
    explicit StatsStore(std::int64_t rows) {
        orDie(bool(openDB(dir_.path().string())), "open");  // creates the schema and indexes
        closeDB();
        sqlite3* db = nullptr;
        orDie(sqlite3_open((dir_.path() / "recorder.db").c_str(), &db) == SQLITE_OK, "open raw");
        const std::int64_t nowMs = unixMillis(std::chrono::system_clock::now());
        const std::string sql =
            "PRAGMA synchronous=OFF; BEGIN;"
            "INSERT INTO sessions (id, name, started_at) VALUES (1, 's', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(rows) +
            ") INSERT INTO screenshots (session_id, captured_at, window_title, process_name, jpeg_data) "
            "SELECT 1, " + std::to_string(nowMs) + " - (" + std::to_string(rows) + " - i) * 5000, "
            "'Dokument ' || (i % 977) || ' - Bericht', 'programm' || (i % 97 % " + std::to_string(kPrograms) +
            ") || '.exe', randomblob(20000) FROM n;"
            "COMMIT;";
        orDie(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
        sqlite3_close(db);
        orDie(bool(openDB(dir_.path().string())), "reopen");
    }
    ~StatsStore() { closeDB(); }

private:
    testutil::TempDir dir_;
};

// The window on one view, drawn and rendered in software like a real frame.
struct ShellOnView {
    explicit ShellOnView(viewID view) {
        st.activeView = view;
        gui = std::move(*ui::Gui::create(1));
    }
    void frame() {
        ImDrawData* data =
            gui->frame(windowSize, ui::Clock::now(), [&](ui::Context& ctx) { drawMainWindow(theme, st, ctx); });
        benchmark::DoNotOptimize(target->draw(*gui, data, ui::rgba(0xffffffff)));
    }

    ui::Theme theme;
    mainWindowState st;
    std::unique_ptr<ui::Gui> gui;
    std::optional<ui::Offscreen> target = ui::Offscreen::create(windowSize).value();
};

}  // namespace

// What the view's "Gesamt" and "Woche" buttons run; 30 of the 40 programs come back.
static void BM_StatsLoad(benchmark::State& state) {
    StatsStore store(state.range(0));
    statsState st;
    for (auto _ : state) {
        for (int period : {periodAll, periodWeek}) {
            st.period = period;
            st.load();
            if (!st.loadErr.empty() || st.data.size() != 30) state.SkipWithError("unexpected result");
        }
    }
}
BENCHMARK(BM_StatsLoad)->Arg(100'000)->Unit(benchmark::kMillisecond);

static void BM_FrameStats(benchmark::State& state) {
    ShellOnView shell(viewStats);
    for (int i = 0; i < kPrograms; ++i)
        shell.st.stats.data.push_back({"programm" + std::to_string(i) + ".exe", 5000 - 100 * i});
    for (auto _ : state) shell.frame();
}
BENCHMARK(BM_FrameStats)->Unit(benchmark::kMillisecond);

static void BM_FrameSettings(benchmark::State& state) {
    ShellOnView shell(viewSettings);
    shell.st.settings = newSettingsState();
    for (auto _ : state) shell.frame();
}
BENCHMARK(BM_FrameSettings)->Unit(benchmark::kMillisecond);
