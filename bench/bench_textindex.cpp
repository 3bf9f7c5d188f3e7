// The screen-text search over stores of 100 000 and 1 000 000 screenshots,
// each with about 120 synthetic words (consecutive screens share most of
// them, as real ones do) and a small real JPEG. Each store is built once
// per run in a temporary folder, written straight into the file in one
// transaction, the text columns made by the program's own functions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/imaging.h"
#include "core/textindex.h"
#include "core/textquery.h"
#include "insertpacer.h"

namespace {

constexpr int kWordsPerShot = 120;
constexpr int kVocabulary = 50'000;
constexpr int kChangedWords = 12;  // per screenshot, the rest stays from the one before

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "bench text store: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Pronounceable words of 2 to 5 syllables, some with umlauts.
std::vector<std::string> vocabulary() {
    const char* const syllables[] = {"ber", "ich", "tun", "ga", "re", "chn", "ung", "sum", "me", "kon", "to",
                                     "än", "de", "rü", "ck", "über", "sicht", "pro", "jekt", "mo", "na", "ts",
                                     "fa", "hr", "ten", "wo", "che", "lis", "te", "ß", "al", "in"};
    std::mt19937 gen(7);
    std::vector<std::string> words;
    words.reserve(kVocabulary);
    for (int i = 0; i < kVocabulary; ++i) {
        std::string w;
        for (int n = 2 + int(gen() % 4); n > 0; --n) w += syllables[gen() % std::size(syllables)];
        w += std::to_string(i % 97);  // keeps most words apart
        words.push_back(std::move(w));
    }
    return words;
}

// A small JPEG of a screen-like picture: text-like stripes on a light ground.
std::vector<unsigned char> smallJpeg() {
    ::Image img(160, 90);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            const bool ink = y % 6 < 2 && (x * 7 + y * 13) % 11 < 6;
            p[0] = p[1] = p[2] = ink ? 30 : 235;
            p[3] = 255;
        }
    JpegEncoder enc;
    return enc.encode(img.view(), 50).value_or(std::vector<unsigned char>{});
}

const std::vector<unsigned char>& smallJpegOnce() {
    static const auto jpeg = smallJpeg();
    return jpeg;
}

class TextStore {
public:
    explicit TextStore(std::int64_t rows) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mervane-textbench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        open();
        closeDB();
        fill(rows);
    }
    ~TextStore() {
        closeDB();
        std::filesystem::remove_all(dir_);
    }
    void open() {
        if (auto opened = openDB(dir_.string()); !opened) {
            std::fprintf(stderr, "bench text store: %s\n", opened.error().msg.c_str());
            std::abort();
        }
    }
    const std::filesystem::path& dir() const { return dir_; }
    std::int64_t jpegBytes = 0;

private:
    void fill(std::int64_t rows) {
        const auto words = vocabulary();
        const auto jpeg = smallJpeg();
        jpegBytes = std::int64_t(jpeg.size());
        sqlite3* db = nullptr;
        check(sqlite3_open((dir_ / "recorder.db").c_str(), &db), db);
        check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN; INSERT INTO sessions VALUES (1, 'bench', 0)", nullptr,
                           nullptr, nullptr),
              db);
        sqlite3_stmt *shot = nullptr, *text = nullptr, *state = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO screenshots (session_id, captured_at, window_title, process_name, "
                                 "width, height, jpeg_data) VALUES (1, ?, ?, 'editor', 1920, 1080, ?)",
                                 -1, &shot, nullptr),
              db);
        check(sqlite3_prepare_v2(db, "INSERT INTO screen_text (rowid, words, bigrams) VALUES (?, ?, '')", -1, &text,
                                 nullptr),
              db);
        check(sqlite3_prepare_v2(db, "UPDATE screen_text_state SET state = 1, boxes = ? WHERE id = ?", -1, &state,
                                 nullptr),
              db);
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> unit(0, 1);
        // Skewed towards the first words, as word use is.
        auto drawWord = [&] { return words[std::size_t(kVocabulary * std::pow(unit(gen), 3))]; };
        std::vector<ScreenWord> screen(kWordsPerShot);
        for (int i = 0; i < kWordsPerShot; ++i) screen[i] = ScreenWord{drawWord(), i * 15, i * 9, 60, 14};
        for (std::int64_t i = 1; i <= rows; ++i) {
            for (int n = 0; n < kChangedWords; ++n) screen[gen() % kWordsPerShot].text = drawWord();
            const std::string title = "Dokument " + std::to_string(i % 977) + " - Editor";
            sqlite3_bind_int64(shot, 1, 1'700'000'000'000 + i * 5000);
            sqlite3_bind_text(shot, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(shot, 3, jpeg.data(), int(jpeg.size()), SQLITE_STATIC);
            check(sqlite3_step(shot), db);
            sqlite3_reset(shot);
            const std::string joined = joinedWords(screen);
            const auto boxes = encodeBoxes(screen);
            sqlite3_bind_int64(text, 1, i);
            sqlite3_bind_text(text, 2, joined.c_str(), int(joined.size()), SQLITE_STATIC);
            check(sqlite3_step(text), db);
            sqlite3_reset(text);
            sqlite3_bind_blob(state, 1, boxes.data(), int(boxes.size()), SQLITE_STATIC);
            sqlite3_bind_int64(state, 2, i);
            check(sqlite3_step(state), db);
            sqlite3_reset(state);
        }
        for (sqlite3_stmt* s : {shot, text, state}) sqlite3_finalize(s);
        check(sqlite3_exec(db, "COMMIT; INSERT INTO screen_text (screen_text) VALUES ('optimize')", nullptr, nullptr,
                           nullptr),
              db);
        sqlite3_close(db);
    }

    std::filesystem::path dir_;
};

// One store open at a time: the program has one connection.
TextStore& storeOf(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<TextStore>> stores;
    static std::int64_t openRows = 0;
    auto& slot = stores[rows];
    if (!slot) {
        closeDB();
        openRows = 0;
        slot = std::make_unique<TextStore>(rows);
    }
    if (openRows != rows) {
        closeDB();
        slot->open();
        openRows = rows;
    }
    return *slot;
}

// A frequent word and the start of a rarer one, as a user types them.
const std::string kQuery = vocabulary()[40] + " " + vocabulary()[900].substr(0, 5);

void reportSizes(benchmark::State& state, const TextStore& store) {
    const double rows = double(state.range(0));
    state.counters["index_bytes_per_shot"] = double(dbTextIndexBytes().value_or(0)) / rows;
    state.counters["jpeg_bytes_per_shot"] = double(store.jpegBytes);
}

}  // namespace

// The screen text's part of a search: the FTS5 query the program builds for
// a two-word input, every matching id read.
static void BM_SearchText(benchmark::State& state) {
    TextStore& store = storeOf(state.range(0));
    sqlite3* db = nullptr;
    check(sqlite3_open_v2((store.dir() / "recorder.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    const std::string match = screenTextQuery(kQuery).match;
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT rowid FROM screen_text WHERE screen_text MATCH ?", -1, &stmt, nullptr), db);
    std::int64_t hits = 0;
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_STATIC);
        hits = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) ++hits;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.counters["hits"] = double(hits);
    reportSizes(state, store);
}
BENCHMARK(BM_SearchText)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The whole search the gallery and the command line run: titles and
// programs or screen text, the matching screenshots listed.
static void BM_SearchAll(benchmark::State& state) {
    storeOf(state.range(0));
    std::size_t hits = 0;
    for (auto _ : state) {
        auto found = dbSearch(kQuery, SearchOrder::newestFirst);
        if (!found) state.SkipWithError(found.error().msg.c_str());
        hits = found ? found->size() : 0;
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_SearchAll)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Reports a deletion's figures beside the inserts a capture every 20 ms
// made meanwhile.
void reportDeletion(benchmark::State& state, InsertPacer& pacer, std::int64_t deleted) {
    pacer.stopAndJoin();
    state.counters["deleted_rows"] = double(deleted);
    state.counters["longest_insert_ms"] = pacer.longestMs();
    state.counters["inserts"] = pacer.stored();
    if (pacer.failures() > 0) state.SkipWithError("an insert failed during the deletion");
}

// A deletion of the oldest 1 % by range, as "Aufraeumen" runs it: the rows,
// their text by trigger, the merge of the index in steps that leaves no
// deleted word behind, the pages handed back and the log's checkpoint,
// while a capture is stored every 20 ms. Runs once: it changes the store.
static void BM_TextIndexPurge(benchmark::State& state) {
    storeOf(state.range(0));
    const std::int64_t last = 1'700'000'000'000 + state.range(0) / 100 * 5000;
    auto session = dbNewSession("bench-purge");
    if (!session) return state.SkipWithError(session.error().msg.c_str());
    for (auto _ : state) {
        InsertPacer pacer(*session, smallJpegOnce());
        auto deleted = dbDeleteRange(0, last);
        if (!deleted || *deleted != state.range(0) / 100) state.SkipWithError("delete");
        reportDeletion(state, pacer, deleted.value_or(0));
    }
}
BENCHMARK(BM_TextIndexPurge)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The storage limit a byte under the stored total, asked for as the
// capture loop asks: its own thread deletes the oldest 5 % (down to 95 %
// of the limit), merges the index in steps and hands the pages back, while
// a capture is stored every 20 ms. Runs once: it changes the store.
static void BM_StorageLimitPurge(benchmark::State& state) {
    storeOf(state.range(0));
    auto session = dbNewSession("bench-limit");
    auto before = dbStats();
    if (!session || !before) return state.SkipWithError("store");
    for (auto _ : state) {
        InsertPacer pacer(*session, smallJpegOnce());
        dbRequestStorageLimit(before->bytes - 1);
        dbWaitForStorageLimit();
        auto after = dbStats();
        if (!after) state.SkipWithError(after.error().msg.c_str());
        reportDeletion(state, pacer, after ? before->count - after->count + pacer.stored() : 0);
    }
}
BENCHMARK(BM_StorageLimitPurge)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
