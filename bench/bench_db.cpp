#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "storewriter.h"

// The store the benchmarks share: 100 000 screenshots of 20 KB, one every
// 5 seconds (about 5.8 days, so one day holds 17 280 of them), in sessions
// of 1000, with titles and program names of the usual kind. It is built once
// per process in a temporary folder.
namespace {

constexpr std::int64_t kRows = 100'000;
constexpr std::int64_t kBlobBytes = 20'000;
constexpr std::int64_t kStepMs = 5'000;
constexpr std::int64_t kRowsPerSession = 1'000;
constexpr std::int64_t kStartMs = 1'700'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

const char* const kPrograms[] = {"firefox.exe", "code.exe",    "explorer.exe", "outlook.exe",
                                 "teams.exe",   "winword.exe", "excel.exe",    "slack.exe",
                                 "cmd.exe",     "notepad.exe", "chrome.exe",   ""};

// Bytes that do not compress, like JPEG data, so pages look realistic.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    return bytes;
}

class BenchStore {
public:
    BenchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mervane-bench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        openOrDie();  // creates the schema and indexes
        closeDB();
        fill();
        openOrDie();
    }
    ~BenchStore() {
        closeDB();
        std::filesystem::remove_all(dir_);
    }

    // Writes the rows straight into the file; the store must be closed
    // meanwhile.
    void fill() {
        StoreWriter writer(dir_ / "recorder.db");
        auto pool = randomBytes(8 << 20, 1);
        for (std::int64_t i = 0; i < kRows; ++i) {
            std::int64_t sessionID = i / kRowsPerSession + 1;
            std::int64_t ms = kStartMs + i * kStepMs;
            if (i % kRowsPerSession == 0) writer.session(sessionID, "session-" + std::to_string(sessionID), ms / 1000);
            const std::string program = kPrograms[i % std::size(kPrograms)];
            std::string title = "Dokument " + std::to_string(i % 977) + " - Bericht Quartal " +
                                std::to_string(i % 4 + 1) + " - " + program;
            std::size_t offset = static_cast<std::size_t>(i * 7919) % (pool.size() - kBlobBytes);
            writer.shot(sessionID, ms, title, program, 1280, 720,
                        std::span(pool).subspan(offset, static_cast<std::size_t>(kBlobBytes)));
        }
    }

    void openOrDie() {
        if (auto opened = openDB(dir_.string()); !opened) {
            std::fprintf(stderr, "bench store: %s\n", opened.error().msg.c_str());
            std::abort();
        }
        // As in the running program, where the totals are read after every
        // stored capture.
        (void)dbStats();
    }

private:
    std::filesystem::path dir_;
};

BenchStore& store() {
    static BenchStore instance;
    return instance;
}

template <class T>
void expectOK(benchmark::State& state, const Result<T>& result) {
    if (!result) state.SkipWithError(result.error().msg.c_str());
}

// One capture as the recorder stores it. Besides the mean, the median and
// the 99th percentile of single inserts: the log's checkpoints run on their
// own thread and must not show in the tail.
void BM_DbInsert(benchmark::State& state) {
    store();
    auto jpeg = randomBytes(150'000, 2);
    std::int64_t ms = kStartMs + kRows * kStepMs + 100 * kDayMs;
    std::vector<double> times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto done = dbInsert(1, fromUnixMillis(ms += kStepMs), "Neues Dokument - Editor", "notepad.exe", 1, 1920,
                             1080, jpeg);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!done) state.SkipWithError(done.error().msg.c_str());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
}
BENCHMARK(BM_DbInsert)->Unit(benchmark::kMillisecond);

// Runs one query of the store per iteration.
template <class Query>
void measureQuery(benchmark::State& state, Query query) {
    store();
    for (auto _ : state) {
        auto result = query();
        expectOK(state, result);
        benchmark::DoNotOptimize(result);
    }
}

void BM_DbList(benchmark::State& state) { measureQuery(state, [] { return dbList(); }); }
BENCHMARK(BM_DbList)->Unit(benchmark::kMillisecond);

void BM_DbListFiltered(benchmark::State& state) {
    measureQuery(state, [] { return dbListFiltered("Quartal 3 - fire"); });
}
BENCHMARK(BM_DbListFiltered)->Unit(benchmark::kMillisecond);

// Runs after every stored capture.
void BM_DbStats(benchmark::State& state) { measureQuery(state, [] { return dbStats(); }); }
BENCHMARK(BM_DbStats)->Unit(benchmark::kMicrosecond);

void BM_DbCountRange(benchmark::State& state) {
    constexpr std::int64_t from = kStartMs + 2 * kDayMs;
    measureQuery(state, [] { return dbCountRange(from, from + kDayMs - 1); });
}
BENCHMARK(BM_DbCountRange)->Unit(benchmark::kMillisecond);

}  // namespace
