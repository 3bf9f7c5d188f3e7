#include <gtest/gtest.h>

#include <set>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "app/app.h"
#include "app/tray.h"
#include "core/db.h"
#include "core/logview.h"
#include "support/golden.h"
#include "support/testutil.h"
#include "ui_harness.h"
#include "views/mainwindow.h"
#include "views/vacuum.h"

using namespace ui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::localTime;

namespace {

constexpr Color errorColor = rgba(0xdc5050ff);
constexpr Color successColor = rgba(0x3f844dff);
constexpr Color dangerBg = rgba(0xaa3232ff);
constexpr std::int64_t hourMs = 3'600'000;

// 18 March 2026, noon, in a zone with daylight-saving time.
TimePoint fixedNow() { return localTime(2026, 3, 18, 12, 0, 0); }

struct Day {
    int year, month, day;
};

datePicker pickerOn(std::optional<Day> d) {
    datePicker p;
    if (d) p.setDate(localTime(d->year, d->month, d->day, 9, 30, 0));
    return p;
}

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

Connection connect(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    return Connection(db);
}

// What SQLite's own check says about the file, through a connection of its own.
std::string integrityCheck(const fs::path& file) {
    Connection db = connect(file);
    sqlite3_stmt* stmt = nullptr;
    std::string verdict;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return verdict;
}

// Another connection that holds the store's write lock while it lives.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const fs::path& file) : db_(connect(file)) {
        EXPECT_EQ(sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLockHolder() { sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

private:
    Connection db_;
};

// The panel on a real store, drawn headless in a fixed time zone on 18 March 2026.
class CleanupPanel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openDB(tmp_.path().string()));
        auto id = dbNewSession("s");
        ASSERT_TRUE(id);
        session_ = *id;
        h.now = fixedNow();
    }
    void TearDown() override {
        closeDB();
        dbSetCurrentSession(0);
    }

    void insertAt(TimePoint t, std::vector<unsigned char> jpeg = {1, 2, 3, 4}) {
        ASSERT_TRUE(dbInsert(session_, t, "Titel", "editor", 1, 640, 480, jpeg));
    }
    std::int64_t stored() { return dbStats().value_or(DBTotals{-1, -1}).count; }
    fs::path dbFile() const { return tmp_.path() / "recorder.db"; }
    void expectIntact(std::int64_t rows) {
        closeDB();
        ASSERT_TRUE(openDB(tmp_.path().string()));
        EXPECT_EQ(integrityCheck(dbFile()), "ok");
        EXPECT_EQ(stored(), rows);
    }

    void draw(Context& ctx) { drawVacuumPanel(theme, st, ctx); }
    const Resolved& frame() {
        return h.frame([this](Context& c) { draw(c); });
    }
    const Resolved& click(const void* target) {
        return h.clickOn(target, [this](Context& c) { draw(c); });
    }
    // Draws frames, as the open window does, until the deletion has ended.
    void awaitDeletion() {
        EXPECT_TRUE(testutil::waitFor(
            [&] {
                frame();
                return !st.deletion;
            },
            30s));
    }
    void clickDay(datePicker& p, int day) { click(&p.dayBtns[std::size_t(p.monthGrid().offset + day - 1)]); }
    const Drawn* status() const {
        return st.statusMsg.empty() ? nullptr : h.text(st.statusMsg);
    }

    testutil::ScopedTimeZone tz_{"Europe/Berlin"};
    testutil::TempDir tmp_;
    std::int64_t session_ = 0;
    UiHarness h{{1000, 700}};
    Theme theme;
    vacuumState st;
};

}  // namespace

TEST(CleanupRange, LastDayEndsAtTheNextLocalMidnightMinusOneMillisecond) {
    testutil::ScopedTimeZone tz("Europe/Berlin");
    struct Case {
        const char* what;
        std::optional<Day> from, to;
        std::int64_t wantFrom, wantTo;
    };
    const std::int64_t now = unixMillis(fixedNow());
    for (const Case& c : {
             Case{"no dates: everything up to now", {}, {}, 0, now},
             Case{"one whole day", Day{2026, 3, 18}, Day{2026, 3, 18}, 1773788400000, 1773874800000 - 1},
             Case{"up to now from a day", Day{2026, 3, 18}, {}, 1773788400000, now},
             // 23 hours: the first hour of the next day stays out.
             Case{"spring forward", Day{2026, 3, 29}, Day{2026, 3, 29}, 1774738800000, 1774821600000 - 1},
             // 25 hours: the repeated hour is in.
             Case{"fall back", Day{2026, 10, 25}, Day{2026, 10, 25}, 1792879200000, 1792969200000 - 1},
         }) {
        vacuumState st;
        st.fromPick = pickerOn(c.from);
        st.toPick = pickerOn(c.to);
        auto range = st.rangeBounds(fixedNow());
        ASSERT_TRUE(range) << c.what;
        EXPECT_EQ(range->from, c.wantFrom) << c.what;
        EXPECT_EQ(range->to, c.wantTo) << c.what;
    }
    vacuumState spring;
    spring.toPick = pickerOn(Day{2026, 3, 29});
    spring.fromPick = spring.toPick;
    auto r = spring.rangeBounds(fixedNow());
    EXPECT_EQ(r->to - r->from, 23 * hourMs - 1);

    for (auto [from, to] : {std::pair{Day{2026, 3, 20}, std::optional<Day>{Day{2026, 3, 19}}},
                            std::pair{Day{2026, 3, 19}, std::optional<Day>{}}}) {
        vacuumState st;
        st.fromPick = pickerOn(from);
        st.toPick = pickerOn(to);
        auto bad = st.rangeBounds(fixedNow());
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().msg, "'Von' liegt nach 'Bis'");
    }
}

TEST(CleanupPresets, MoveTheEndBackByCalendarDaysAndYears) {
    testutil::ScopedTimeZone tz("Europe/Berlin");
    struct Case {
        TimePoint now;
        std::size_t preset;
        const char* wantTo;  // empty: no date
    };
    const auto& presets = vacuumPresets();
    ASSERT_EQ(presets[0].label, "Aelter als 30 Tage");
    ASSERT_EQ(presets[1].label, "Aelter als 90 Tage");
    ASSERT_EQ(presets[2].label, "Aelter als 1 Jahr");
    ASSERT_EQ(presets[3].label, "Gesamter Zeitraum");
    for (const Case& c : {Case{localTime(2026, 3, 31, 0, 30, 0), 0, "2026-03-01"},
                          Case{localTime(2026, 3, 31, 23, 30, 0), 1, "2025-12-31"},
                          Case{localTime(2026, 3, 31, 12, 0, 0), 2, "2025-03-31"},
                          Case{localTime(2024, 2, 29, 12, 0, 0), 2, "2023-03-01"},
                          Case{localTime(2024, 2, 29, 12, 0, 0), 0, "2024-01-30"},
                          Case{localTime(2026, 3, 31, 12, 0, 0), 3, ""}}) {
        vacuumState st;
        st.fromPick = pickerOn(Day{2020, 1, 1});
        st.toPick = pickerOn(Day{2026, 1, 1});
        presets[c.preset].apply(st, c.now);
        EXPECT_FALSE(st.fromPick.hasDate);
        EXPECT_EQ(st.toPick.hasDate ? dayKey(st.toPick.t) : "", c.wantTo) << presets[c.preset].label;
    }
}

TEST_F(CleanupPanel, PreviewConfirmDeleteAndRefresh) {
    // "Aelter als 30 Tage" on 18 March ends with 16 February.
    for (TimePoint t : {localTime(2026, 2, 10, 8, 0, 0), localTime(2026, 2, 16, 0, 0, 0),
                        localTime(2026, 2, 16, 23, 59, 59, 999), localTime(2026, 2, 17, 0, 0, 0),
                        localTime(2026, 3, 18, 11, 0, 0)})
        insertAt(t);
    st.loadTotals();
    frame();
    EXPECT_TRUE(h.text("Gespeichert: 5 Screenshots  -  20 B"));
    EXPECT_FALSE(st.previewDone) << "nothing runs a preview on first show";
    EXPECT_FALSE(h.text("Loeschen"));

    click(&st.fromPick.toggle);
    click(&st.toPick.toggle);
    ASSERT_TRUE(st.fromPick.open && st.toPick.open);
    click(&st.presetBtns[0]);
    EXPECT_FALSE(st.fromPick.open || st.toPick.open) << "a preset closes both calendars";
    EXPECT_TRUE(h.text("Im Bereich: 3 Screenshots  -  12 B"));
    ASSERT_TRUE(h.text("Loeschen"));
    // "Loeschen" spans the panel inside its 20 dp inset.
    for (const Drawn& d : h.gui->resolved().items) {
        if (d.kind == Drawn::Kind::Fill && d.color == dangerBg) {
            EXPECT_EQ(d.rect.width(), 1000 - 40);
        }
    }

    click(&st.deleteBtn);
    EXPECT_TRUE(h.text("Wirklich 3 loeschen?"));
    EXPECT_EQ(stored(), 5) << "asking deletes nothing";
    click(&st.cancelBtn);
    EXPECT_FALSE(st.confirming);
    EXPECT_TRUE(h.text("Loeschen"));
    EXPECT_TRUE(h.text("Im Bereich: 3 Screenshots  -  12 B"));

    click(&st.deleteBtn);
    click(&st.confirmBtn);
    awaitDeletion();
    // The frame that saw it end shows the outcome.
    EXPECT_TRUE(h.text("Gespeichert: 2 Screenshots  -  8 B"));
    ASSERT_TRUE(status());
    EXPECT_EQ(st.statusMsg, "3 Screenshots geloescht.");
    EXPECT_EQ(status()->color, successColor);
    EXPECT_FALSE(h.text("Im Bereich: 3 Screenshots  -  12 B"));
    EXPECT_EQ(stored(), 2) << "the rows just after the range and today survive";
    EXPECT_EQ(dayKey(st.toPick.t), "2026-02-16") << "the pickers keep their dates";

    click(&st.refreshBtn);
    EXPECT_FALSE(status());
    EXPECT_TRUE(st.toPick.hasDate);
}

TEST_F(CleanupPanel, PickersRunPreviewsOnlyWhenTheRangeChanges) {
    insertAt(localTime(2026, 3, 1, 10, 0, 0));
    frame();
    click(&st.presetBtns[3]);  // the whole period
    EXPECT_TRUE(h.text("Im Bereich: 1 Screenshots  -  4 B"));

    // Opening, paging and closing change nothing.
    click(&st.fromPick.toggle);
    click(&st.fromPick.nextMonth);
    click(&st.fromPick.prevMonth);
    click(&st.fromPick.toggle);
    EXPECT_TRUE(st.previewDone);

    // A start after now with no end: the error in red, no preview.
    click(&st.fromPick.toggle);
    clickDay(st.fromPick, 19);
    EXPECT_EQ(dayKey(st.fromPick.t), "2026-03-19");
    ASSERT_TRUE(status());
    EXPECT_EQ(st.statusMsg, "'Von' liegt nach 'Bis'");
    EXPECT_EQ(status()->color, errorColor);
    EXPECT_FALSE(st.previewDone);
    EXPECT_FALSE(h.text("Im Bereich: 1 Screenshots  -  4 B"));

    // Clearing the start is a change: everything up to now again.
    click(&st.fromPick.toggle);
    click(&st.fromPick.clearBtn);
    EXPECT_FALSE(status());
    EXPECT_TRUE(h.text("Im Bereich: 1 Screenshots  -  4 B"));

    // 2 to 5 March holds nothing: nothing to delete is offered.
    click(&st.toPick.toggle);
    clickDay(st.toPick, 5);
    EXPECT_TRUE(h.text("Im Bereich: 1 Screenshots  -  4 B"));
    click(&st.fromPick.toggle);
    clickDay(st.fromPick, 2);
    EXPECT_TRUE(h.text("Im Bereich: 0 Screenshots  -  0 B"));
    EXPECT_TRUE(h.text("Nichts zu loeschen."));
    EXPECT_FALSE(h.text("Loeschen"));
}

TEST_F(CleanupPanel, PreviewCountIsWhatTheDeletionRemovesAndCompactionShrinksTheFile) {
    const std::string marker = "GEHEIMER-BILDSCHIRMINHALT-";
    std::vector<unsigned char> secret;
    for (int i = 0; i < 1000; ++i) secret.insert(secret.end(), marker.begin(), marker.end());
    for (int i = 0; i < 40; ++i) insertAt(localTime(2026, 3, 10, 8, i, 0), testutil::randomBytes(30'000, i));
    insertAt(localTime(2026, 3, 10, 9, 0, 0), secret);
    insertAt(localTime(2026, 3, 9, 23, 59, 59, 999));
    insertAt(localTime(2026, 3, 11, 0, 0, 0));
    auto readable = [&] {
        return testutil::readFile(dbFile()).find(marker) != std::string::npos ||
               testutil::readFile(tmp_.path() / "recorder.db-wal").find(marker) != std::string::npos;
    };
    ASSERT_TRUE(readable());

    st.fromPick.setDate(localTime(2026, 3, 10, 0, 0, 0));
    st.toPick.setDate(localTime(2026, 3, 10, 0, 0, 0));
    st.runPreview(h.now);
    frame();
    EXPECT_EQ(st.previewCount, 41);
    // The file and its log: until a checkpoint the rows live in the log.
    auto storeBytes = [&] { return fs::file_size(dbFile()) + fs::file_size(tmp_.path() / "recorder.db-wal"); };
    const auto before = storeBytes();
    click(&st.deleteBtn);
    click(&st.confirmBtn);
    awaitDeletion();
    EXPECT_EQ(st.statusMsg, "41 Screenshots geloescht.");
    EXPECT_EQ(stored(), 2);
    EXPECT_FALSE(readable());
    EXPECT_LT(storeBytes(), before / 4) << "the deletion hands the freed pages back";

    click(&st.vacuumBtn);
    EXPECT_EQ(st.statusMsg, "Datenbank komprimiert.");
    EXPECT_FALSE(st.statusErr);
    EXPECT_FALSE(readable());
    expectIntact(2);
}

// A deletion of many steps: the window keeps drawing, shows how far it has
// got and the totals as its steps commit, and a capture stored meanwhile
// stays.
TEST_F(CleanupPanel, ADeletionRunsBesideTheWindowAndShowsItsProgress) {
    const auto image = testutil::randomBytes(40'000, 1);
    for (int i = 0; i < 700; ++i) insertAt(localTime(2026, 3, 10, 8, 0, 0) + std::chrono::seconds(i), image);
    frame();
    click(&st.presetBtns[3]);
    ASSERT_EQ(st.previewCount, 700);
    click(&st.deleteBtn);
    click(&st.confirmBtn);
    ASSERT_TRUE(st.deletion);
    EXPECT_TRUE(st.statusMsg.starts_with("Wird geloescht\u2026 ")) << st.statusMsg;
    EXPECT_TRUE(st.statusMsg.ends_with(" von 700")) << st.statusMsg;
    EXPECT_EQ(status()->color, successColor);
    insertAt(h.now + std::chrono::hours(1));  // after the range's end


    std::set<std::string> seen;
    EXPECT_TRUE(testutil::waitFor(
        [&] {
            frame();
            seen.insert(st.statusMsg);
            return !st.deletion;
        },
        30s));
    EXPECT_GE(seen.size(), 3u) << "progress between the first frame and the outcome";
    EXPECT_EQ(st.statusMsg, "700 Screenshots geloescht.");
    EXPECT_EQ(st.totalCount, 1);
    EXPECT_EQ(stored(), 1);
}

// "Datenbank komprimieren" takes no click while a deletion runs (here one
// that never ends), not even one on its text, and takes one again after.
TEST_F(CleanupPanel, CompactionTakesNoClickWhileADeletionRuns) {
    auto compactClickable = [&] {
        return std::ranges::any_of(frame().hits, [&](const HitArea& a) { return a.target == &st.vacuumBtn; });
    };
    st.deletion = std::make_shared<deletionRun>();
    EXPECT_FALSE(compactClickable());
    const Drawn* compactText = h.text("Datenbank komprimieren");
    ASSERT_TRUE(compactText);
    h.click({compactText->rect.x0 + 4, compactText->rect.y0 + 4}, [this](Context& c) { draw(c); });
    EXPECT_TRUE(st.statusMsg.starts_with("Wird geloescht\u2026 ")) << st.statusMsg;

    st.deletion.reset();
    EXPECT_TRUE(compactClickable());
    click(&st.vacuumBtn);
    EXPECT_EQ(st.statusMsg, "Datenbank komprimiert.");
}

TEST_F(CleanupPanel, FailuresShowInRedAndLoseNothing) {
    for (int i = 0; i < 10; ++i) insertAt(localTime(2026, 3, 10, 8, i, 0), testutil::randomBytes(30'000, i));
    frame();
    click(&st.presetBtns[3]);
    ASSERT_EQ(st.previewCount, 10);

    // Deletion while another connection holds the write lock.
    {
        WriteLockHolder other(dbFile());
        click(&st.deleteBtn);
        click(&st.confirmBtn);
        awaitDeletion();
        EXPECT_EQ(st.statusMsg, "database is locked");
        EXPECT_EQ(status()->color, errorColor);
        EXPECT_FALSE(st.previewDone) << "the preview has to be made again";
    }
    expectIntact(10);

    // Deletion on a full disk. (Compaction there has nothing to write: the
    // store keeps no free pages.)
    click(&st.presetBtns[3]);
    click(&st.deleteBtn);
    if (testutil::FileSizeLimit::available()) {
        {
            testutil::FileSizeLimit full(64 * 1024);
            click(&st.vacuumBtn);
            click(&st.confirmBtn);
            awaitDeletion();
            EXPECT_TRUE(st.statusErr) << st.statusMsg;
        }
        EXPECT_FALSE(st.statusMsg.empty());
        EXPECT_EQ(status()->color, errorColor);
        expectIntact(10);
    }

    // A count that fails: the store is gone.
    closeDB();
    click(&st.presetBtns[0]);
    EXPECT_EQ(st.statusMsg, "sql: database is closed");
    EXPECT_FALSE(st.previewDone);
    ASSERT_TRUE(openDB(tmp_.path().string()));
}

TEST_F(CleanupPanel, RetentionLineFollowsTheSettings) {
    for (auto [days, want] : {std::pair{30, "Automatische Loeschung: aelter als 30 Tage (taeglich)"},
                              std::pair{0, "Automatische Loeschung: deaktiviert (siehe Einstellungen)"}}) {
        Config cfg;
        cfg.RetentionDays = days;
        appConfig.set(cfg);
        frame();
        EXPECT_TRUE(h.text(want)) << want;
    }
    appConfig.set(Config{});
}

TEST_F(CleanupPanel, ChoosingTheViewInTheSidebarReloadsTheTotals) {
    pauseCh.endReceiver();
    mainWindowState win;
    auto drawShell = [&](Context& c) { drawMainWindow(theme, win, c); };
    h.frame(drawShell);
    insertAt(localTime(2026, 3, 18, 10, 0, 0));
    h.clickOn(&win.navVacuum, drawShell);
    EXPECT_EQ(win.activeView, viewCleanup);
    EXPECT_TRUE(h.text("Gespeichert: 1 Screenshots  -  4 B"));
    insertAt(localTime(2026, 3, 18, 10, 5, 0));
    h.frame(drawShell);
    EXPECT_TRUE(h.text("Gespeichert: 1 Screenshots  -  4 B")) << "no reload on a timer";
    h.clickOn(&win.navVacuum, drawShell);
    EXPECT_TRUE(h.text("Gespeichert: 2 Screenshots  -  8 B"));
    pauseCh.reopen();
}

// The shell on the cleanup view, compared with stored images
// "<name>_1x.png" and "<name>_2x.png".
class CleanupRender : public ::testing::TestWithParam<float> {
protected:
    void expectRendered(const std::string& name) {
        const float scale = GetParam();
        testutil::ScopedTimeZone tz("Europe/Berlin");
        pauseCh.endReceiver();
        UiHarness h{{int(1200 * scale), int(760 * scale)}, scale};
        h.now = fixedNow();
        Theme theme;
        st.activeView = viewCleanup;
        h.frame([&](Context& ctx) { drawMainWindow(theme, st, ctx); });
        pauseCh.reopen();
        golden::expectMatches(*h.gui, h.lastData, h.size, name + (scale == 1 ? "_1x.png" : "_2x.png"));
    }

    mainWindowState st;
    vacuumState& v = st.vacuum;
};

// An open calendar, a question and a status line.
TEST_P(CleanupRender, MatchesTheStoredImage) {
    v.totalCount = 48213;
    v.totalSize = 3'418'000'000;
    v.toPick.setDate(localTime(2026, 3, 7, 0, 0, 0));
    v.toPick.open = true;
    v.previewDone = v.confirming = true;
    v.previewCount = 1207;
    v.previewSize = 96'500'000;
    v.statusMsg = "Datenbank komprimiert.";
    expectRendered("cleanup");
}

// While a deletion runs: its progress in the status line, the totals as its
// steps committed.
TEST_P(CleanupRender, ShowsARunningDeletion) {
    v.deletion = std::make_shared<deletionRun>();
    v.deletion->done = 2300;
    v.deletion->total = 8000;
    v.deletion->totals = DBTotals{45913, 3'254'000'000};
    expectRendered("cleanup_deleting");
    EXPECT_EQ(v.statusMsg, "Wird geloescht\u2026 2300 von 8000");
}

INSTANTIATE_TEST_SUITE_P(Scales, CleanupRender, ::testing::Values(1.f, 2.f));
