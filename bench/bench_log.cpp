#include <benchmark/benchmark.h>

#include <vector>

#include "core/logview.h"

// logAdd once the ring is full (memory only): the oldest entry is dropped on
// every call, which must not cost a copy of the whole list.
static void BM_LogAddFullRing(benchmark::State& state) {
    initLogFile("/nonexistent-mervane-bench");
    for (std::size_t i = 0; i < logCapacity; ++i) logAdd("fill %d", static_cast<int>(i));
    for (auto _ : state) logAdd("Mon %d: keine Aenderung (RMSE %.2f)", 1, 0.42);
    logClear();
}
BENCHMARK(BM_LogAddFullRing);

// Naive reference: a vector that erases its front when full.
static void BM_LogNaiveVectorRing(benchmark::State& state) {
    std::vector<logEntry> entries;
    for (auto _ : state) {
        entries.push_back(logEntry{std::chrono::system_clock::now(),
                                   formatLog("Mon %d: keine Aenderung (RMSE %.2f)", {1, 0.42})});
        if (entries.size() > logCapacity) entries.erase(entries.begin());
    }
}
BENCHMARK(BM_LogNaiveVectorRing);

static void BM_FormatLog(benchmark::State& state) {
    const Error err{"sql: database is locked"};
    for (auto _ : state)
        benchmark::DoNotOptimize(formatLog("Gespeichert: %s - %s / %v / %.1f", {"Terminal", "bash", err, 4.25}));
}
BENCHMARK(BM_FormatLog);
