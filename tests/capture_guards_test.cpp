// The capture loop's privacy and storage guards: excluded and own windows
// black, unknown window lists, low disk, failed writes, the storage limit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "core/imaging.h"
#include "support/captureloop.h"

using namespace captureloop;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

void fillRect(FakeDisplay& display, const ScreenRect& r, std::uint8_t grey) {
    for (int y = r.y; y < r.y + r.height; ++y)
        std::fill_n(display.frame.row(y) + static_cast<std::size_t>(r.x) * 4, r.width * 4, grey);
}

int greyAt(const Image& img, int x, int y) { return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + 1]; }

Image storedImage(const DBScreenshot& row) {
    auto jpeg = dbLoadJPEG(row.ID);
    EXPECT_TRUE(jpeg);
    auto image = decodeJpeg(jpeg.value_or(std::vector<unsigned char>{}));
    EXPECT_TRUE(image);
    return image.value_or(Image{});
}

// A second connection to the store, to break and inspect it from outside.
class RawStore {
public:
    explicit RawStore(const std::filesystem::path& file) { sqlite3_open(file.string().c_str(), &db_); }
    ~RawStore() { sqlite3_close(db_); }
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;
    void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    std::string integrity() {
        std::string result;
        sqlite3_exec(
            db_, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(CaptureLoop, ExcludedWindowIsBlackAndChangesInsideItDoNotCount) {
    platform.addDisplay(64, 48, 128);
    const ScreenRect secret{16, 8, 24, 16};
    platform.desktopWindows = {{{0, 0, 64, 48}, "Dokument - Editor", "editor.exe"},
                               {secret, "Tresor", "KeePassXC"}};
    platform.window = {"Tresor", "KeePassXC"};
    cfg.ExcludePrograms = {"keepassxc.exe"};
    cfg.JpegQuality = 100;
    clock.at(3s, [&] { fillRect(platform.displays[0], {20, 10, 8, 8}, 255); });  // typing in the vault
    quitAt(5s);
    ASSERT_TRUE(run());

    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].WindowTitle, "");
    EXPECT_EQ(stored[0].ProcessName, "");
    Image image = storedImage(stored[0]);
    EXPECT_LT(greyAt(image, 20, 12), 8);
    EXPECT_LT(greyAt(image, 39, 23), 8);
    EXPECT_NEAR(greyAt(image, 15, 12), 128, 4);
    EXPECT_NEAR(greyAt(image, 40, 12), 128, 4);
    EXPECT_NEAR(greyAt(image, 20, 24), 128, 4);
    // The foreground's texts appear nowhere; the change inside the black
    // area is no change.
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{"Mon 0:  - ", "Mon 0: keine Aenderung (RMSE 0.00)"}));
    // The captured frame itself is left as it was.
    EXPECT_EQ(platform.displays[0].frame.pixels[(10 * 64 + 20) * 4], 255);
}

TEST_F(CaptureLoop, WindowOverTwoMonitorsIsBlackOnBoth) {
    platform.addDisplay(64, 48, 100);
    platform.addDisplay(64, 48, 200);
    // Across the border at x 64, partly above the desktop.
    platform.desktopWindows = {{{48, -10, 32, 30}, "Bank - Mozilla Firefox (Privater Modus)", "firefox"}};
    cfg.Monitors = {1, 0};  // stitched right monitor first
    cfg.JpegQuality = 100;
    quitAt(3s);
    ASSERT_TRUE(run());
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].WindowTitle, "Dokument - Editor");
    Image image = storedImage(stored[0]);
    ASSERT_EQ(image.width, 128);
    // Monitor 1 (x 0-63 of the image) is black in its columns 0-15, monitor
    // 0 (x 64-127) in its columns 48-63; both in rows 0-19.
    EXPECT_LT(greyAt(image, 2, 2), 8);
    EXPECT_LT(greyAt(image, 13, 17), 8);
    EXPECT_NEAR(greyAt(image, 18, 10), 200, 4);
    EXPECT_NEAR(greyAt(image, 5, 22), 200, 4);
    EXPECT_LT(greyAt(image, 64 + 50, 5), 8);
    EXPECT_LT(greyAt(image, 127, 17), 8);
    EXPECT_NEAR(greyAt(image, 64 + 45, 5), 100, 4);
    EXPECT_NEAR(greyAt(image, 64 + 60, 22), 100, 4);
}

TEST_F(CaptureLoop, UnknownWindowListStoresNothingAndIsLoggedOnce) {
    platform.addDisplay(32, 32);
    platform.windowListFails = true;
    cfg.ChangeThreshold = 0;
    clock.at(5s, [&] { platform.windowListFails = false; });
    clock.at(7s, [&] { platform.windowListFails = true; });
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Fensterliste nicht verfuegbar: keine verbindung zum fenstermanager",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Fensterliste nicht verfuegbar: keine verbindung zum fenstermanager",
                                }));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(msAfterStart(rows()[0]), 6000);
    // The tray says why nothing is stored, and when that is over.
    constexpr Holdback unknown = Holdback::WindowsUnknown;
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {0, false, unknown}, {0, false}, {1, false},
                                                 {1, false, unknown}}));

    // Without any rule an unknown list holds nothing back and says nothing:
    // only the recorder's own window could go unhidden.
    Config noRules = cfg;
    noRules.ExcludePrivateWindows = false;
    FakePlatform quiet;
    quiet.addDisplay(32, 32);
    quiet.windowListFails = true;
    FakeClock quietClock{start + 1h};
    reopenQueues();
    quietClock.at(3s, [&] { quitCh.trySend({}); });
    ASSERT_TRUE(recorder(pauseCh, quitCh, configCh, nullptr, noRules, quiet, quietClock, quiet.diskProbe()));
    EXPECT_EQ(quiet.windowListCalls, 1);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(std::ranges::count(logs(), std::string("Fensterliste nicht verfuegbar: keine verbindung zum fenstermanager")), 2);
}

// The recorder's own window is black without any exclusion, and a change
// inside it is no change.
TEST_F(CaptureLoop, OwnWindowIsBlackWithoutAnyExclusion) {
    platform.addDisplay(64, 48, 128);
    const ScreenRect own{8, 8, 24, 16};
    platform.desktopWindows = {{{0, 0, 64, 48}, "Dokument - Editor", "editor.exe"},
                               {own, "Dokument - Editor", "mervane", true}};
    cfg.ExcludePrivateWindows = false;
    cfg.JpegQuality = 100;
    clock.at(3s, [&] { fillRect(platform.displays[0], {10, 10, 8, 8}, 255); });
    quitAt(5s);
    ASSERT_TRUE(run());

    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    Image image = storedImage(stored[0]);
    EXPECT_LT(greyAt(image, 10, 10), 8);
    EXPECT_LT(greyAt(image, 31, 23), 8);
    EXPECT_NEAR(greyAt(image, 33, 12), 128, 4);
    EXPECT_NEAR(greyAt(image, 12, 25), 128, 4);
}

TEST_F(CaptureLoop, LowDiskPausesStoringUntilSpaceReturns) {
    platform.addDisplay(32, 32);
    cfg.ChangeThreshold = 0;
    cfg.OutputDir = dir.path().string();
    // 10 GiB disk: the reserve is 2 % (about 205 MB), below 500 MB.
    platform.disk = {150ULL << 20, 10ULL << 30};
    clock.at(20s, [&] { platform.disk.freeBytes = 300ULL << 20; });
    quitAt(35s);
    ASSERT_TRUE(run());
    // Asked at the first tick and then every 30 s, not every tick.
    EXPECT_EQ(platform.diskQueries, (std::vector<std::string>{cfg.OutputDir, cfg.OutputDir}));
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Speicherplatz knapp: 150.0 MB frei, Aufnahme angehalten",
                                    "Speicherplatz wieder ausreichend",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                }));
    EXPECT_EQ(platform.captureCalls, 2);  // nothing captured while low
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {0, false, Holdback::DiskLow}, {0, false}, {1, false},
                                                 {2, false}}));
}

TEST_F(CaptureLoop, FailedWriteAsksForSpaceAtOnceAndLeavesTheStoreSound) {
    platform.addDisplay(32, 32);
    cfg.ChangeThreshold = 0;
    RawStore raw(dir.path() / "recorder.db");
    // The disk fills up after the first capture: the next write fails.
    clock.at(3s, [&] {
        platform.disk.freeBytes = 1ULL << 20;
        raw.exec("CREATE TRIGGER full BEFORE INSERT ON screenshots BEGIN SELECT RAISE(ABORT, "
                 "'database or disk is full'); END");
    });
    clock.at(10s, [&] {
        platform.disk.freeBytes = 50ULL << 30;
        raw.exec("DROP TRIGGER full");
    });
    quitAt(37s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Mon 0: editor.exe - Dokument - Editor",  // 2 s
                                    "DB-Fehler Mon 0: database or disk is full",  // 4 s
                                    "Speicherplatz knapp: 1.0 MB frei, Aufnahme angehalten",  // 6 s
                                    "Speicherplatz wieder ausreichend",  // 36 s
                                    "Mon 0: editor.exe - Dokument - Editor",
                                }));
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(raw.integrity(), "ok");
}

TEST_F(CaptureLoop, StorageLimitKeepsOnlyWhatFits) {
    // Noise does not compress: every image is larger than the 1 MiB limit.
    platform.addDisplay(1024, 1024);
    auto noise = testutil::randomBytes(platform.displays[0].frame.pixels.size(), 7);
    std::copy(noise.begin(), noise.end(), platform.displays[0].frame.pixels.begin());
    cfg.ChangeThreshold = 0;
    cfg.JpegQuality = 100;
    cfg.MaxStorageMB = 1;
    quitAt(7s);
    ASSERT_TRUE(run());
    // The loop only asks; the store's own thread deletes.
    dbWaitForStorageLimit();
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(msAfterStart(stored[0]), 6000);
    // One deletion for each of the two older captures, or one for both.
    std::int64_t deleted = 0;
    for (const std::string& line : logs()) {
        std::int64_t n = 0;
        if (std::sscanf(line.c_str(), "Speicherlimit: %" SCNd64 " alte Screenshots geloescht", &n) == 1) deleted += n;
    }
    EXPECT_EQ(deleted, 2);
}
