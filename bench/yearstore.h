#pragma once
// The benchmarks' store of a year of recording: 100 000 or 1 000 000
// screenshots evenly over the 365 days up to now, a session a day, 40
// programs, small real JPEGs. Built once per run and size in a temporary
// folder.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/imaging.h"
#include "storewriter.h"

namespace yearbench {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr int kYearDays = 365;
inline constexpr int kPrograms = 40;
inline constexpr int kImageVariants = 16;

[[noreturn]] inline void yearStoreFailed(const std::string& what) {
    std::fprintf(stderr, "year store: %s\n", what.c_str());
    std::abort();
}

// Small real JPEGs (160 x 90, noise over a gradient: 4 to 6 KB each), so
// that the pages and the deletion's work look like those of real rows at a
// fraction of the building time.
inline std::vector<std::vector<unsigned char>> smallJpegs() {
    JpegEncoder encoder;
    std::mt19937 gen(5);
    std::vector<std::vector<unsigned char>> jpegs;
    for (int v = 0; v < kImageVariants; ++v) {
        Image img(160, 90);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width * 4; ++x)
                img.row(y)[x] = static_cast<std::uint8_t>(x / 4 + y * v + gen() % 48);
        auto jpeg = encoder.encode(img.view(), 80);
        if (!jpeg) yearStoreFailed(jpeg.error().msg);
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
        if (auto opened = openDB(dir_.string()); !opened) yearStoreFailed(opened.error().msg);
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

// One store at a time, shared by every benchmark of the run; a deletion
// leaves it changed and drops it, so the next use builds it again.
inline std::unique_ptr<YearStore>& yearStoreSlot() {
    static std::unique_ptr<YearStore> store;
    return store;
}
// The store of `rows`, open as the program's store (other benchmarks open
// stores of their own).
inline YearStore& yearStoreOf(std::int64_t rows) {
    auto& store = yearStoreSlot();
    if (!store || store->rows() != rows) {
        store.reset();
        store = std::make_unique<YearStore>(rows);
    } else {
        store->open();
    }
    return *store;
}

}  // namespace yearbench
