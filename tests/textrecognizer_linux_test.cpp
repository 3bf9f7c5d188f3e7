// The recognizer's supervisor on a real store with the real recognizer
// process: newest screenshot first, a backlog that survives a restart, and a
// process that is killed or hangs mid-frame: the screenshot is tried again,
// then given up, while storing goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "app/textrecognizer.h"
#include "core/db.h"
#include "core/logview.h"
#include "support/testutil.h"
#include "support/textscreens.h"

namespace {

using namespace std::chrono_literals;

class Recognizer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(dir_.path().string()));
        auto s = dbNewSession("ocr");
        ASSERT_TRUE(s);
        session_ = *s;
        logClear();
    }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }

    // Stores a drawn desktop the way the capture loop does, at `scale`.
    std::int64_t store(const DesktopState& state, std::int64_t ms, double scale = 1) {
        Image rgba = drawDesktop(state).rgba, scaled;
        ImageView view = maybeDownscale(rgba.view(), scale, scaled);
        JpegEncoder encoder;
        auto jpeg = encoder.encode(view, 50);
        EXPECT_TRUE(jpeg);
        auto id = dbInsert(session_, TimePoint(std::chrono::milliseconds(ms)), "Editor", "editor", 1, view.width,
                           view.height, jpeg.value_or(std::vector<unsigned char>{}));
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        for (const DBScreenshot& s : dbList().value_or(std::vector<DBScreenshot>{})) out.push_back(s.ID);
        return out;
    }

    TextRecognizerSetup setup(std::string worker = MERVANE_OCR_EXE) {
        TextStore store = appTextStore();
        store.storeWords = [this, inner = store.storeWords](std::int64_t id, std::span<const ScreenWord> w) {
            stored_.push_back(id);
            return inner(id, w);
        };
        return TextRecognizerSetup{
            .store = std::move(store),
            .config = [] { return defaultConfig(); },
            .onBattery = [] { return false; },
            .workerPath = std::move(worker),
            .onBacklog = [this](std::int64_t n) { lastBacklog_ = n; },
            .frameTimeout = 60s,
            .idlePoll = 50ms,
            .firstBackoff = 50ms,
            .maxBackoff = 200ms,
        };
    }

    static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 300s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    static std::optional<ScreenWord> storedWord(std::int64_t id, const std::string& word) {
        for (const ScreenWord& w : dbScreenWords(id).value_or(std::vector<ScreenWord>{}))
            if (comparable(w.text) == word) return w;
        return std::nullopt;
    }
    static bool hasWord(std::int64_t id, const std::string& word) { return storedWord(id, word).has_value(); }

    testutil::TempDir dir_;
    std::int64_t session_ = 0;
    // Written by the recognizer's thread, read after it is stopped.
    std::vector<std::int64_t> stored_;
    std::atomic<std::int64_t> lastBacklog_ = -1;
};

TEST_F(Recognizer, ReadsNewestFirstAndKeepsItsBacklogAcrossARestart) {
    std::vector<DesktopState> seq = workingSequence();
    for (int i = 0; i < 3; ++i) store(seq[i * 3], 1000 + i);
    const std::vector<std::int64_t> all = ids();
    {
        TextRecognizer recognizer(setup());
        ASSERT_TRUE(eventually([] { return dbTextBacklog().value_or(3) < 3; }));
    }  // the program quits
    ASSERT_EQ(stored_, std::vector<std::int64_t>{all[2]}) << "the newest first";
    closeDB();
    ASSERT_TRUE(openDB(dir_.path().string()));
    EXPECT_EQ(dbTextBacklog().value_or(-1), 2);

    TextRecognizer recognizer(setup());
    ASSERT_TRUE(eventually([] { return dbTextBacklog().value_or(1) == 0; }));
    EXPECT_TRUE(eventually([&] { return lastBacklog_ == 0; }));
    EXPECT_EQ(stored_, (std::vector<std::int64_t>{all[2], all[1], all[0]}));
    // The oldest frame has none of the typed words; the newest has three.
    EXPECT_TRUE(hasWord(all[2], "eingegangen"));
    EXPECT_FALSE(hasWord(all[0], "eingegangen"));
    for (std::int64_t id : all) EXPECT_TRUE(hasWord(id, "rechnung")) << id;
}

TEST_F(Recognizer, AProcessKilledMidFrameGetsTheFrameRetriedThenSkipped) {
    store(DesktopState{}, 1000);
    const std::int64_t victim = ids().back();
    TextRecognizer recognizer(setup());
    // Kills the first two recognizer processes a moment into their frame,
    // while the capture side goes on storing.
    std::vector<std::int64_t> killed;
    ASSERT_TRUE(eventually([&] {
        std::int64_t pid = recognizer.workerPid();
        if (pid == 0 || (!killed.empty() && killed.back() == pid)) return false;
        std::this_thread::sleep_for(300ms);
        ::kill(pid_t(pid), SIGKILL);
        killed.push_back(pid);
        return killed.size() == 2;
    }));
    store(DesktopState{.typedWords = 2}, 2000);
    const std::int64_t later = ids().back();
    ASSERT_TRUE(eventually([] { return dbTextBacklog().value_or(1) == 0; }));
    EXPECT_TRUE(hasWord(later, "zahlung")) << "a new process reads the next frame";
    EXPECT_TRUE(dbScreenWords(victim).value_or(std::vector<ScreenWord>{{"x"}}).empty());
    EXPECT_EQ(std::count(stored_.begin(), stored_.end(), victim), 0) << "given up after two failures";
}

TEST_F(Recognizer, AScreenshotStoredAtHalfSizeIsReadFromItsFullSizeFrame) {
    const std::int64_t id = store(DesktopState{}, 1000, 0.5);
    TextFrameQueue fullFrames(1 << 24);
    fullFrames.setReader(true);  // as the running recognizer does
    fullFrames.offer(id, storedGrey(drawDesktop({}).rgba));
    TextRecognizerSetup s = setup();
    s.fullFrames = &fullFrames;
    TextRecognizer recognizer(std::move(s));
    ASSERT_TRUE(eventually([] { return dbTextBacklog().value_or(1) == 0; }));
    // 12 px text: 6 px in the stored image, unreadable there.
    auto w = storedWord(id, "wetterbericht");
    ASSERT_TRUE(w);
    // Drawn at (976, 590) on the full-size screen.
    EXPECT_NEAR(w->x, 976 / 2, 2);
    EXPECT_NEAR(w->y, 590 / 2, 4);
    EXPECT_EQ(fullFrames.bytes(), 0u) << "taken once read";
}

TEST_F(Recognizer, WaitsOnBatteryOrWhileDisabledUntilTheSettingsAllow) {
    store(DesktopState{}, 1000);
    std::atomic<bool> enabled = false, onBatteryToo = false;
    TextRecognizerSetup s = setup();
    s.onBattery = [] { return true; };
    s.config = [&] {
        Config c = defaultConfig();
        c.OcrEnabled = enabled;
        c.OcrOnBattery = onBatteryToo;
        return c;
    };
    TextRecognizer recognizer(std::move(s));
    std::this_thread::sleep_for(500ms);  // ten polls
    enabled = true;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recognizer.workerPid(), 0) << "on battery: not started";
    EXPECT_EQ(dbTextBacklog().value_or(-1), 1);
    onBatteryToo = true;
    EXPECT_TRUE(eventually([] { return dbTextBacklog().value_or(1) == 0; }));
}

TEST_F(Recognizer, LanguagesThatCannotBeLoadedFailNoScreenshot) {
    store(DesktopState{}, 1000);
    TextRecognizerSetup s = setup();
    s.config = [] {
        Config c = defaultConfig();
        c.OcrLanguages = {"xx_not_installed"};
        return c;
    };
    TextRecognizer recognizer(std::move(s));
    bool logged = false;
    ASSERT_TRUE(eventually([&] {
        for (const logEntry& e : logEntriesSnapshot()) logged = logged || e.msg.starts_with("Texterkennung kann nicht starten");
        return logged;
    }, 60s));
    std::this_thread::sleep_for(500ms);  // a few more attempts
    EXPECT_EQ(dbTextBacklog().value_or(-1), 1) << "still waiting, not given up";
    int notices = 0;
    for (const logEntry& e : logEntriesSnapshot()) notices += e.msg.starts_with("Texterkennung kann nicht starten");
    EXPECT_EQ(notices, 1);
}

TEST_F(Recognizer, AHungProcessIsKilledAtTheFrameTimeout) {
    // Ready for frames, then never answers one.
    const std::string hung = dir_.file("hung-recognizer");
    std::ofstream(hung) << "#!/bin/sh\nprintf 'MTXT\\004\\000\\000\\000\\000\\000\\000\\000'\nexec sleep 600\n";
    std::filesystem::permissions(hung, std::filesystem::perms::owner_all);
    store(DesktopState{}, 1000);
    TextRecognizerSetup s = setup(hung);
    s.frameTimeout = 300ms;
    TextRecognizer recognizer(std::move(s));
    ASSERT_TRUE(eventually([] { return dbTextBacklog().value_or(1) == 0; }, 30s));
    EXPECT_TRUE(stored_.empty());
    bool logged = false;
    for (const logEntry& e : logEntriesSnapshot()) logged = logged || e.msg.find("rechtzeitig") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
