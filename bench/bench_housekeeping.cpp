// The store's housekeeping at the scale of a year of recording: start to
// the first capture with a cold cache, and a deletion of six months while
// the capture loop keeps inserting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/db.h"
#include "core/imaging.h"
#include "insertpacer.h"
#include "yearstore.h"

using namespace yearbench;

namespace {

const std::vector<unsigned char>& captureJpeg() {
    static const auto jpeg = smallJpegs().front();
    return jpeg;
}

// From opening the store to the first stored capture: the session, the
// totals the tray shows, the insert. The store's files start out of the
// page cache.
void BM_StartToFirstCapture(benchmark::State& state) {
    auto& store = yearStoreOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        closeDB();
        store.evictFromCache();
        state.ResumeTiming();
        store.open();
        auto session = dbNewSession("bench-start");
        auto totals = dbStats();
        auto stored = session ? dbInsert(*session, std::chrono::system_clock::now(), "Editor", "editor.exe", 1, 160,
                                         90, captureJpeg())
                              : Result<std::int64_t>(std::unexpected(session.error()));
        if (!totals || !stored) state.SkipWithError("start failed");
    }
}
BENCHMARK(BM_StartToFirstCapture)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The process's I/O counters of the storage layer.
std::map<std::string, std::int64_t> processIO() {
    std::ifstream in("/proc/self/io");
    std::map<std::string, std::int64_t> io;
    std::string key;
    std::int64_t value = 0;
    while (in >> key >> value) io[key.substr(0, key.size() - 1)] = value;
    return io;
}

// The older half of the year ("Loeschen" of six months) while a capture
// is stored every 20 ms: the deletion's time, its I/O against the bytes it
// deleted, and the longest wait of an insert meanwhile.
void BM_DbDeleteRange(benchmark::State& state) {
    auto& store = yearStoreOf(state.range(0));
    const std::int64_t toMs = store.firstMs() + kYearDays / 2 * kDayMs;
    auto session = dbNewSession("bench-delete");
    if (!session) return state.SkipWithError(session.error().msg.c_str());
    for (auto _ : state) {
        auto range = dbCountRange(store.firstMs(), toMs);
        auto before = processIO();
        InsertPacer recorder(*session, captureJpeg());
        auto deleted = dbDeleteRange(store.firstMs(), toMs);
        recorder.stopAndJoin();
        auto after = processIO();
        if (!deleted || !range) return state.SkipWithError("deletion failed");
        const double deletedMB = double(range->bytes) / (1 << 20);
        const double writtenMB = double(after["write_bytes"] - before["write_bytes"]) / (1 << 20);
        const double readMB = double(after["read_bytes"] - before["read_bytes"]) / (1 << 20);
        state.counters["deleted_rows"] = double(*deleted);
        state.counters["deleted_MB"] = deletedMB;
        state.counters["written_MB"] = writtenMB;
        state.counters["read_MB"] = readMB;
        state.counters["io_per_deleted"] = (writtenMB + readMB) / deletedMB;
        state.counters["longest_insert_ms"] = recorder.longestMs();
        state.counters["inserts"] = recorder.stored();
        if (recorder.failures() > 0) state.SkipWithError("an insert failed during the deletion");
    }
    yearStoreSlot().reset();  // six months are gone
}
BENCHMARK(BM_DbDeleteRange)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
