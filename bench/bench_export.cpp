#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "app/tray.h"
#include "core/db.h"
#include "core/export.h"
#include "support/testutil.h"

namespace {

constexpr std::size_t jpegBytes = 100'000;

// A store of its own for the benchmark's lifetime, with `rows` screenshots
// of `size` random bytes each, written in one statement.
class FilledStore {
public:
    FilledStore(benchmark::State& state, std::int64_t rows, std::size_t size) {
        const std::string dir = dir_.file("store");
        if (!openDB(dir)) {
            state.SkipWithError("store");
            return;
        }
        closeDB();
        sqlite3* db = nullptr;
        sqlite3_open((std::filesystem::path(dir) / "recorder.db").c_str(), &db);
        const std::string fill = fmt::format(
            "INSERT INTO sessions (id, name, started_at) VALUES (1, 'bench', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
            "INSERT INTO screenshots (session_id, captured_at, window_title, process_name, monitor_count, width, "
            "height, jpeg_data) SELECT 1, {1} + i * 10, 'Bericht - Editor', 'notepad.exe', 1, 1920, 1080, "
            "randomblob({2}) FROM n;",
            rows, unixMillis(std::chrono::system_clock::now()) - rows * 10, size);
        const bool filled = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!filled || !openDB(dir)) {
            state.SkipWithError("fill");
            return;
        }
        bytes_ = rows * std::int64_t(size);
    }
    ~FilledStore() {
        closeDB();
        dbSetCurrentSession(0);
    }
    std::string outputDir() const { return dir_.path().string(); }
    std::int64_t bytes() const { return bytes_; }

private:
    testutil::TempDir dir_;
    std::int64_t bytes_ = 0;
};

// The whole export: listing, one image at a time from the store, Deflate,
// archive on disk.
void BM_ExportZip(benchmark::State& state) {
    FilledStore store(state, state.range(0), jpegBytes);
    for (auto _ : state) {
        auto archive = exportZIPNow(store.outputDir());
        if (!archive) {
            state.SkipWithError("export");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(*archive);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * store.bytes());
}
BENCHMARK(BM_ExportZip)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same images read the same way and written to one file as
// they are, without an archive or compression.
void BM_ExportRawCopy(benchmark::State& state) {
    FilledStore store(state, state.range(0), jpegBytes);
    const std::string path = store.outputDir() + "/raw.bin";
    for (auto _ : state) {
        auto rows = dbList();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        for (const DBScreenshot& row : rows.value_or(std::vector<DBScreenshot>{})) {
            if (auto jpeg = dbLoadJPEG(row.ID)) std::fwrite(jpeg->data(), 1, jpeg->size(), out);
        }
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * store.bytes());
}
BENCHMARK(BM_ExportRawCopy)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

class SilentTray final : public TrayPlatform {
public:
    void run(TrayCallbacks) override {}
    void quit() override {}
    void setIcon(std::span<const unsigned char>) override {}
    void setTooltip(std::string_view) override {}
    TrayItem addItem(std::string_view) override { return ++items_; }
    void addSeparator() override { ++items_; }
    void disable(TrayItem) override {}
    void setTitle(TrayItem, std::string_view) override {}

private:
    TrayItem items_ = 0;
};

// The status update after each stored capture, on a store of `rows`
// screenshots; the capture's own insert before it is not timed.
void BM_OnStatus(benchmark::State& state) {
    FilledStore store(state, state.range(0), 1000);
    Chan<Signal> pause, quit, hotkey;
    Chan<Config> config;
    TrayController tray(TrayQueues{pause, quit, config, hotkey},
                        TrayServices{.recorder = [](auto&&...) { return Status{}; },
                                     .startHotkey = [](Chan<Signal>&) {},
                                     .openWindow = [](viewID) {},
                                     .exportAll = [](const std::string&, ExportObserver) {},
                                     .redrawWindow = [] {},
                                     .stats = dbStats,
                                     .closeStore = [] {},
                                     .showWindow = [] {},
                                     .startTextRecognizer = {}});
    tray.onReady(std::make_shared<SilentTray>());
    const auto jpeg = testutil::randomBytes(1000, 3);
    std::int64_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stored =
            dbInsert(1, std::chrono::system_clock::now(), "Bericht - Editor", "notepad.exe", 1, 1920, 1080, jpeg);
        state.ResumeTiming();
        if (!stored) state.SkipWithError("insert");
        tray.onStatus(++count, false);
    }
}
BENCHMARK(BM_OnStatus)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
