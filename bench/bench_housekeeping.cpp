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
#include "storewriter.h"

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kYearDays = 365;
constexpr int kPrograms = 40;
constexpr int kImageVariants = 16;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "year store: %s\n", what.c_str());
    std::abort();
}

// Small real JPEGs (160 x 90, noise over a gradient: 4 to 6 KB each), so
// that the pages and the deletion's work look like those of real rows at a
// fraction of the building time.
std::vector<std::vector<unsigned char>> smallJpegs() {
    JpegEncoder encoder;
    std::mt19937 gen(5);
    std::vector<std::vector<unsigned char>> jpegs;
    for (int v = 0; v < kImageVariants; ++v) {
        Image img(160, 90);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width * 4; ++x)
                img.row(y)[x] = static_cast<std::uint8_t>(x / 4 + y * v + gen() % 48);
        auto jpeg = encoder.encode(img.view(), 80);
        if (!jpeg) die(jpeg.error().msg);
        jpegs.push_back(std::move(*jpeg));
    }
    return jpegs;
}

// `rows` screenshots evenly over the 365 days up to now, a session per day,
// 40 programs. Built once per run and size in a temporary folder.
class YearStore {
public:
    explicit YearStore(std::int64_t rows) : rows_(rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mervane-year-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        open();  // the schema, as the program makes it
        closeDB();
        fill();
        open();
    }
    ~YearStore() {
        closeDB();
        std::filesystem::remove_all(dir_);
    }
    YearStore(const YearStore&) = delete;
    YearStore& operator=(const YearStore&) = delete;

    void open() const {
        if (auto opened = openDB(dir_.string()); !opened) die(opened.error().msg);
    }
    // Drops the store's files from the page cache, as after a reboot.
    void evictFromCache() const {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            int fd = ::open((dir_ / "recorder.db").string().append(suffix).c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
    std::int64_t firstMs() const { return endMs_ - kYearDays * kDayMs; }
    std::int64_t rows() const { return rows_; }

private:
    void fill() {
        StoreWriter writer(dir_ / "recorder.db");
        const auto jpegs = smallJpegs();
        const std::int64_t step = kYearDays * kDayMs / rows_;
        for (std::int64_t i = 0; i < rows_; ++i) {
            const std::int64_t ms = firstMs() + i * step;
            const std::int64_t day = (ms - firstMs()) / kDayMs + 1;
            writer.session(day, "day-" + std::to_string(day), ms / 1000);
            const std::string program = "programm" + std::to_string(i % kPrograms) + ".exe";
            writer.shot(day, ms, "Dokument " + std::to_string(i % 977) + " - " + program, program, 1920, 1080,
                        jpegs[static_cast<std::size_t>(i % kImageVariants)]);
        }
    }

    std::int64_t rows_;
    std::int64_t endMs_ = unixMillis(std::chrono::system_clock::now());
    std::filesystem::path dir_;
};

// One store at a time; a deletion leaves it changed, so the next use
// builds it again.
std::unique_ptr<YearStore> yearStore;
YearStore& yearStoreOf(std::int64_t rows) {
    if (!yearStore || yearStore->rows() != rows) {
        yearStore.reset();
        yearStore = std::make_unique<YearStore>(rows);
    }
    return *yearStore;
}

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
    yearStore.reset();  // six months are gone
}
BENCHMARK(BM_DbDeleteRange)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
