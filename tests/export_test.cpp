#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/db.h"
#include "core/export.h"
#include "base/textfmt.h"
#include "core/logview.h"
#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

using testutil::localTime;
using testutil::randomBytes;

struct ZipEntry {
    std::string name;
    unz_file_info64 info{};
    int localExtraSize = -1;
    std::vector<unsigned char> data;
};

// Reads every entry back through the central directory, decompressing it.
std::vector<ZipEntry> readArchive(const std::string& path) {
    std::vector<ZipEntry> entries;
    unzFile zip = unzOpen64(path.c_str());
    EXPECT_NE(zip, nullptr) << path;
    if (!zip) return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        ZipEntry e;
        char name[512];
        unzGetCurrentFileInfo64(zip, &e.info, name, sizeof name, nullptr, 0, nullptr, 0);
        e.name = name;
        EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
        e.localExtraSize = unzGetLocalExtrafield(zip, nullptr, 0);
        e.data.resize(e.info.uncompressed_size);
        EXPECT_EQ(unzReadCurrentFile(zip, e.data.data(), unsigned(e.data.size())), int(e.data.size()));
        EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "crc of " << e.name;
        entries.push_back(std::move(e));
    }
    unzClose(zip);
    return entries;
}

std::vector<std::string> archivesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir)) {
        if (f.path().extension() == ".zip") names.push_back(f.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

std::string lastLog() {
    auto entries = logEntriesSnapshot();
    return entries.empty() ? "" : entries.back().msg;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(store.path().string()));
        logClear();
        auto id = dbNewSession("2024-03-05_14-00-00");
        ASSERT_TRUE(id);
        session = *id;
    }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }

    std::vector<unsigned char> insert(TimePoint at, std::string_view process, std::vector<unsigned char> jpeg) {
        auto done = dbInsert(session, at, "Titel", process, 1, 64, 48, jpeg);
        EXPECT_TRUE(done) << done.error().msg;
        return jpeg;
    }

    testutil::TempDir store, out;
    std::int64_t session = 0;
};

}  // namespace

TEST(SanitizeFilename, ReplacesTheCharactersWindowsForbidsAndControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"notepad", "notepad"},
        {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"Bücher:Übersicht?", "Bücher_Übersicht_"},
        {"日本語|テスト", "日本語_テスト"},
        {"", ""},
        {"spaces and.dots-ok_", "spaces and.dots-ok_"},
        // Controls and direction overrides would move a terminal's cursor
        // or show the name backwards.
        {"\x1b[31mrot\x1b[0m", "_[31mrot_[0m"},
        {"zeile\neins\ttab\x7f", "zeile_eins_tab_"},
        {"\xc2\x9b" "2J", "_2J"},
        {"\u202Egpj.exe", "_gpj.exe"},
        {"a\u2066b\u200Fc", "a_b_c"},
        {"kaputt\xff", "kaputt\uFFFD"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeFilename(in), want) << in;
}

TEST_F(Export, EntriesFollowTheListOrderWithCleanedNamesAndExactBytes) {
    // Inserted out of order: the archive follows the capture times.
    std::vector<std::vector<unsigned char>> jpegs(11);
    jpegs[2] = insert(localTime(2024, 3, 5, 14, 7, 13), "notepad.exe", randomBytes(3000, 3));
    jpegs[0] = insert(localTime(2024, 3, 5, 14, 7, 9, 900), "notepad.exe", randomBytes(70000, 1));
    jpegs[1] = insert(localTime(2024, 3, 5, 14, 7, 11), "notepad.exe", randomBytes(10, 2));
    jpegs[3] = insert(localTime(2024, 3, 5, 14, 8, 0), "NOTEPAD.EXE", randomBytes(100, 4));
    jpegs[4] = insert(localTime(2024, 3, 5, 14, 8, 1), "", {});
    jpegs[5] = insert(localTime(2024, 3, 5, 14, 8, 2, 1), "c:\\tools?.exe", randomBytes(5, 5));
    // Three monitors of one tick share capture second and program: the
    // first keeps the name, the others are numbered; a program whose own
    // name is taken that way is numbered too.
    jpegs[6] = insert(localTime(2024, 3, 5, 14, 8, 3, 0), "Bücher.exe", randomBytes(7, 6));
    jpegs[7] = insert(localTime(2024, 3, 5, 14, 8, 3, 0), "Bücher.exe", randomBytes(8, 7));
    jpegs[8] = insert(localTime(2024, 3, 5, 14, 8, 3, 0), "Bücher.exe", randomBytes(6, 9));
    jpegs[9] = insert(localTime(2024, 3, 5, 14, 8, 3, 0), "Bücher_3.exe", randomBytes(9, 8));
    jpegs[10] = insert(localTime(2024, 3, 5, 14, 8, 4, 0), "Bücher.exe", randomBytes(6, 10));

    const auto path = exportZIPNow(out.path().string());
    ASSERT_TRUE(path) << lastLog();
    EXPECT_EQ(lastLog(), "ZIP-Export: 11 Screenshots -> " + *path);
    EXPECT_EQ(fs::path(*path).parent_path(), out.path());
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("export_"));
    EXPECT_EQ(fs::path(*path).filename().string().size(), std::string("export_2024-03-05_14-07-09.zip").size());
    EXPECT_EQ(testutil::fileMode(*path), 0600u);

    const std::vector<std::string> names{
        "2024-03-05_14-07-09_notepad.jpg",     "2024-03-05_14-07-11_notepad.jpg",
        "2024-03-05_14-07-13_notepad.jpg",     "2024-03-05_14-08-00_NOTEPAD.EXE.jpg",
        "2024-03-05_14-08-01_.jpg",            "2024-03-05_14-08-02_c__tools_.jpg",
        "2024-03-05_14-08-03_Bücher.jpg",      "2024-03-05_14-08-03_Bücher_2.jpg",
        "2024-03-05_14-08-03_Bücher_3.jpg",    "2024-03-05_14-08-03_Bücher_3_2.jpg",
        "2024-03-05_14-08-04_Bücher.jpg",
    };
    const std::vector<ZipEntry> entries = readArchive(*path);
    ASSERT_EQ(entries.size(), names.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        EXPECT_EQ(e.name, names[i]);
        EXPECT_EQ(e.data, jpegs[i]) << e.name;
        EXPECT_EQ(e.info.compression_method, unsigned(Z_DEFLATED)) << e.name;
        EXPECT_EQ(e.info.dosDate, 0u) << e.name;
        EXPECT_TRUE(e.info.flag & (1u << 11)) << "UTF-8 flag of " << e.name;
        EXPECT_EQ(e.info.size_file_extra, 0u) << e.name;
        EXPECT_EQ(e.localExtraSize, 0) << e.name;
    }
}

TEST_F(Export, EmptyStoreOrUnusableDirectoryLeavesNoFile) {
    EXPECT_FALSE(exportZIPNow(out.path().string()));
    EXPECT_EQ(lastLog(), "ZIP-Export: keine Screenshots vorhanden");

    insert(localTime(2024, 3, 5, 14, 7, 9), "a.exe", {1, 2, 3});
    const fs::path missing = out.path() / "entfernt";
    EXPECT_FALSE(exportZIPNow(missing.string()));
    EXPECT_TRUE(lastLog().starts_with("ZIP-Export: Datei erstellen fehlgeschlagen: ")) << lastLog();
    EXPECT_FALSE(fs::exists(missing));

    closeDB();
    EXPECT_FALSE(exportZIPNow(out.path().string()));
    EXPECT_TRUE(lastLog().starts_with("ZIP-Export: DB-Fehler: ")) << lastLog();
    EXPECT_TRUE(archivesIn(out.path()).empty());
}

// What an export told its observer.
struct ObservedExport {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<Result<std::string>> outcomes;
    ExportObserver observer() {
        return {.progress = [this](std::int64_t handled, std::int64_t total) { progress.emplace_back(handled, total); },
                .finished = [this](const Result<std::string>& archive) { outcomes.push_back(archive); }};
    }
};

// The observer hears the listing's size, every row and the outcome, a
// failure in the words of the log.
TEST_F(Export, ObserverHearsEachRowAndTheOutcome) {
    ObservedExport empty;
    EXPECT_FALSE(exportZIPNow(out.path().string(), empty.observer()));
    EXPECT_TRUE(empty.progress.empty());
    ASSERT_EQ(empty.outcomes.size(), 1u);
    EXPECT_EQ(empty.outcomes[0].error().msg, "ZIP-Export: keine Screenshots vorhanden");

    for (int i = 0; i < 3; ++i) insert(localTime(2024, 3, 5, 14, 7, i), "a.exe", {1, 2, 3});
    ObservedExport full;
    const auto path = exportZIPNow(out.path().string(), full.observer());
    ASSERT_TRUE(path) << lastLog();
    const std::vector<std::pair<std::int64_t, std::int64_t>> steps{{0, 3}, {1, 3}, {2, 3}, {3, 3}};
    EXPECT_EQ(full.progress, steps);
    ASSERT_EQ(full.outcomes.size(), 1u);
    EXPECT_EQ(full.outcomes[0].value_or(""), *path);
}

TEST_F(Export, WriteFailureIsReportedAndTheArchiveRemoved) {
    for (unsigned i = 0; i < 4; ++i) insert(localTime(2024, 3, 5, 14, 7, int(i)), "a.exe", randomBytes(100000, i));
    // A file size limit stands in for a full disk: writes past it fail.
    if (!testutil::FileSizeLimit::available()) GTEST_SKIP() << "no file size limit on this system";
    ObservedExport observed;
    const auto path = [&] {
        testutil::FileSizeLimit full(150000);
        return exportZIPNow(out.path().string(), observed.observer());
    }();

    EXPECT_FALSE(path);
    EXPECT_TRUE(lastLog().starts_with("ZIP-Export fehlgeschlagen: ")) << lastLog();
    ASSERT_EQ(observed.outcomes.size(), 1u);
    EXPECT_EQ(observed.outcomes[0].error().msg, lastLog());
    for (const auto& entry : logEntriesSnapshot()) EXPECT_FALSE(entry.msg.starts_with("ZIP-Export: 4")) << entry.msg;
    EXPECT_TRUE(fs::is_empty(out.path())) << "neither the archive nor its unfinished file stays";
}

// A program name of 300 bytes or more would make unpacking tools skip the
// entry ("File name too long").
TEST_F(Export, LongNamesAreCutBetweenCharactersToFitUnpackingTools) {
    std::string umlauts;
    for (int i = 0; i < 150; ++i) umlauts += "ü";
    insert(localTime(2024, 3, 5, 14, 7, 9), umlauts + ".exe", {1});
    insert(localTime(2024, 3, 5, 14, 7, 9), umlauts + ".exe", {2});
    insert(localTime(2024, 3, 5, 14, 7, 10), "x" + umlauts, {3});

    const auto path = exportZIPNow(out.path().string());
    ASSERT_TRUE(path) << lastLog();
    const auto entries = readArchive(*path);
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        EXPECT_LE(e.name.size(), 255u) << e.name;
        EXPECT_TRUE(e.name.starts_with("2024-03-05_14-07-")) << e.name;
        EXPECT_TRUE(e.name.ends_with(".jpg")) << e.name;
        EXPECT_EQ(printableText(e.name), e.name) << "cut inside a character: " << e.name;
    }
    EXPECT_NE(entries[0].name, entries[1].name);
    EXPECT_TRUE(entries[1].name.ends_with("_2.jpg")) << entries[1].name;
    EXPECT_TRUE(entries[2].name.starts_with("2024-03-05_14-07-10_xü")) << entries[2].name;
}

// Until the archive is complete it has no name of an export: a quit or a
// crash meanwhile leaves only the unfinished file.
TEST_F(Export, OnlyAFinishedArchiveCarriesTheExportName) {
    const auto jpeg = randomBytes(40000, 4);
    for (int i = 0; i < 1500; ++i) insert(localTime(2024, 3, 5, 14, 7, 9) + std::chrono::seconds(i), "a.exe", jpeg);
    std::optional<std::string> path;
    std::atomic<bool> done = false;
    std::thread exporter([&] {
        path = exportZIPNow(out.path().string());
        done = true;
    });
    bool sawUnfinished = false;
    while (!sawUnfinished && !done) {
        for (const auto& f : fs::directory_iterator(out.path())) {
            if (f.path().extension() != ".part") continue;
            sawUnfinished = true;
            EXPECT_TRUE(f.path().filename().string().starts_with("export_")) << f.path();
            EXPECT_TRUE(archivesIn(out.path()).empty()) << "a complete-looking name while it is written";
        }
    }
    exporter.join();
    EXPECT_TRUE(sawUnfinished) << "the export ended before it could be watched";
    ASSERT_TRUE(path) << lastLog();
    EXPECT_EQ(lastLog(), "ZIP-Export: 1500 Screenshots -> " + *path);
    EXPECT_EQ(readArchive(*path).size(), 1500u);
    EXPECT_EQ(archivesIn(out.path()), std::vector<std::string>{fs::path(*path).filename().string()});
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

TEST_F(Export, ExportsInTheSameSecondGetTheirOwnArchives) {
    const auto jpeg = insert(localTime(2024, 3, 5, 14, 7, 9), "a.exe", randomBytes(50000, 9));
    // Whatever second the export starts in, its plain name is taken.
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
        testutil::writeFile(out.path() / ("export_" + timestampText(now + std::chrono::seconds(s)) + ".zip"), "fremd");
    }
    std::optional<std::string> first, second;
    std::thread a([&] { first = exportZIPNow(out.path().string()); });
    std::thread b([&] { second = exportZIPNow(out.path().string()); });
    a.join();
    b.join();

    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& path : {*first, *second}) {
        EXPECT_TRUE(path.ends_with("_2.zip") || path.ends_with("_3.zip")) << path;
        const auto entries = readArchive(path);
        ASSERT_EQ(entries.size(), 1u) << path;
        EXPECT_EQ(entries[0].data, jpeg);
    }
    for (const auto& name : archivesIn(out.path())) {
        if (!name.ends_with("_2.zip") && !name.ends_with("_3.zip")) {
            EXPECT_EQ(testutil::readFile(out.path() / name), "fremd") << name;
        }
    }
}
