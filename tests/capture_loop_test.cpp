// The capture loop: ticks and change detection, back-off, pause and gates,
// sessions, settings changes and what it logs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/capture.h"
#include "core/db.h"
#include "core/logview.h"
#include "support/captureloop.h"
#include "support/fake_platform.h"
#include "support/testutil.h"

using namespace captureloop;
using namespace std::chrono_literals;
using std::chrono::milliseconds;


TEST_F(CaptureLoop, UnknownMonitorEndsTheStart) {
    platform.addDisplay(64, 64);
    platform.addDisplay(64, 64);
    for (auto [monitors, text] : {std::pair{std::vector<std::int64_t>{2}, "monitor 2 nicht verfuegbar (verfuegbar: 0-1)"},
                                  std::pair{std::vector<std::int64_t>{1, -1}, "monitor -1 nicht verfuegbar (verfuegbar: 0-1)"}}) {
        logClear();
        cfg.Monitors = monitors;
        std::string session = timestampText(clock.wallNow());
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().msg, text);
        EXPECT_EQ(logs(), (std::vector<std::string>{"Sitzung gestartet: " + session,
                                                    std::string("Aufnahme nicht gestartet: ") + text}));
        clock.sleepFor(1s);  // the next start needs its own session name
    }
    EXPECT_TRUE(statuses.empty());
    expectQueuesClosed(pauseCh, quitCh, configCh);
}

TEST_F(CaptureLoop, SessionFailureEndsTheStart) {
    platform.addDisplay(64, 64);
    closeDB();
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().msg.starts_with("datenbank-session erstellen: ")) << result.error().msg;
    EXPECT_EQ(logs(), std::vector<std::string>{"Aufnahme nicht gestartet: " + result.error().msg});
    expectQueuesClosed(pauseCh, quitCh, configCh);

    // The quit closed the store while the start waited for it: a clean end.
    reopenQueues();
    logClear();
    quitCh.trySend({});
    EXPECT_TRUE(run());
    EXPECT_TRUE(logs().empty()) << logs().front();
    expectQueuesClosed(pauseCh, quitCh, configCh);
}

TEST_F(CaptureLoop, StaticScreenIsStoredOnceThenSkipped) {
    platform.addDisplay(320, 200);
    quitAt(7s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          std::string("Sitzung gestartet: ") + sessionAtStart,
                          "1 Monitor(e) aktiv, Intervall 2s",
                          "Mon 0: editor.exe - Dokument - Editor",
                          "Mon 0: keine Aenderung (RMSE 0.00)",
                          "Mon 0: keine Aenderung (RMSE 0.00)",
                      }));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(msAfterStart(stored[0]), 2000);
    EXPECT_EQ(stored[0].SessionName, sessionAtStart);
    EXPECT_EQ(stored[0].MonitorCount, 1);
    EXPECT_EQ(stored[0].Width, 320);
    EXPECT_EQ(stored[0].Height, 200);
    EXPECT_EQ(stored[0].WindowTitle, "Dokument - Editor");
    EXPECT_EQ(stored[0].ProcessName, "editor.exe");
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {1, false}}));
    expectQueuesClosed(pauseCh, quitCh, configCh);
}

TEST_F(CaptureLoop, ThresholdZeroStoresEveryTickScaled) {
    platform.addDisplay(320, 200);
    cfg.ChangeThreshold = 0;
    cfg.ScaleFactor = 0.5;
    quitAt(7s);
    ASSERT_TRUE(run());
    auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& row : stored) {
        EXPECT_EQ(row.Width, 160);
        EXPECT_EQ(row.Height, 100);
    }
    EXPECT_EQ(statuses.back(), (StatusCall{3, false}));
}

TEST_F(CaptureLoop, AThresholdThatIsNoNumberIsTheDefaultAndLoggedOnce) {
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = std::numeric_limits<double>::quiet_NaN();
    clock.at(3s, [this] { configCh.trySend(cfg); });
    quitAt(6s);
    ASSERT_TRUE(run());
    const auto all = logs();
    EXPECT_EQ(std::count(all.begin(), all.end(), "change_threshold ist keine Zahl: Vorgabe 4.0 verwendet"), 1);
    EXPECT_NE(std::find(all.begin(), all.end(), "Einstellungen geaendert: Intervall 2s, Qualitaet 50, Schwelle 4.0"),
              all.end());
    EXPECT_EQ(rows().size(), 2u) << "the first frame of each session is stored";
}

TEST_F(CaptureLoop, ReferenceMovesOnlyWhenStored) {
    // Slow drift is measured against the last stored frame, so it adds up.
    platform.addDisplay(128, 128, 128);
    clock.at(3s, [this] { platform.paint(0, 131, 131, 131); });
    clock.at(5s, [this] { platform.paint(0, 134, 134, 134); });
    clock.at(7s, [this] { platform.paint(0, 137, 137, 137); });
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 0: keine Aenderung (RMSE 3.00)",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 0: keine Aenderung (RMSE 3.00)",
                                }));
}

TEST_F(CaptureLoop, PerMonitorRowsWhenOnlyOneChanged) {
    platform.addDisplay(64, 48);
    platform.addDisplay(32, 24);
    cfg.StitchMonitors = false;
    clock.at(3s, [this] { platform.paint(1, 255, 0, 0); });
    quitAt(5s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 1: editor.exe - Dokument - Editor",
                                    "Mon 0: keine Aenderung (RMSE 0.00)",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 1: editor.exe - Dokument - Editor",
                                }));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(msAfterStart(stored[2]), 4000);
    EXPECT_EQ(msAfterStart(stored[3]), 4000);
    EXPECT_EQ(stored[2].Width + stored[3].Width, 96);
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {2, false}, {4, false}}));
}

TEST_F(CaptureLoop, StitchingLeavesOutFailedMonitors) {
    platform.addDisplay(64, 48);
    platform.addDisplay(32, 60);
    platform.displays[1].failing = true;
    cfg.ChangeThreshold = 0;
    clock.at(5s, [this] { platform.displays[1].failing = false; });
    clock.at(7s, [this] { platform.displays.pop_back(); });  // the display vanishes
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Mon 1 nicht verfuegbar: capture failed",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 1 wieder verfuegbar",
                                    "Gespeichert: editor.exe - Dokument - Editor",
                                    "Mon 1 nicht verfuegbar: monitor 1 nicht gefunden",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                }));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].MonitorCount, 1);
    EXPECT_EQ(stored[0].Width, 64);
    EXPECT_EQ(stored[2].MonitorCount, 2);
    EXPECT_EQ(stored[2].Width, 96);
    EXPECT_EQ(stored[2].Height, 60);
}

TEST_F(CaptureLoop, BackOffWhileNothingCanBeCaptured) {
    platform.addDisplay(64, 48).failing = true;
    cfg.IntervalSeconds = 1;
    clock.at(400s, [this] { platform.displays[0].failing = false; });
    quitAt(430s);
    ASSERT_TRUE(run());
    std::vector<std::string> backoffs;
    for (const auto& line : logs())
        if (line.starts_with("Kein Monitor")) backoffs.push_back(line);
    ASSERT_GE(backoffs.size(), 12u);
    for (std::size_t k = 0; k < backoffs.size(); ++k) {
        int wait = std::min<int>(3 * static_cast<int>(k + 1), 30);
        EXPECT_EQ(backoffs[k], "Kein Monitor erreichbar (#" + std::to_string(k + 1) + ") - warte " +
                                   std::to_string(wait) + "s");
    }
    auto all = logs();
    EXPECT_EQ(std::ranges::count(all, std::string("Mon 0 nicht verfuegbar: capture failed")), 1);
    auto recovered = std::ranges::find(all, std::string("Mon 0 wieder verfuegbar"));
    ASSERT_NE(recovered, all.end());
    EXPECT_EQ(*(recovered + 1), "Capture wiederhergestellt (1 Monitor(e))");
    EXPECT_EQ(*(recovered + 2), "Mon 0: editor.exe - Dokument - Editor");
    EXPECT_EQ(rows().size(), 1u);
    // Failing, then recovered and stored.
    EXPECT_EQ(statuses, (std::vector<StatusCall>{
                            {0, false}, {0, false, Holdback::CaptureFailing}, {0, false}, {1, false}}));
}

TEST_F(CaptureLoop, BackOffSkipsTicksWithoutCapturing) {
    // Period 2 s: failing attempts at 2 s (wait 3), 6 s (wait 6), 12 s
    // (wait 9), 22 s; each attempt captures twice (one retry after 300 ms).
    platform.addDisplay(64, 48).failing = true;
    clock.at(23s, [this] { platform.displays[0].failing = false; });
    quitAt(33s);
    ASSERT_TRUE(run());
    EXPECT_EQ(platform.captureCalls, 8);
    auto stored = rows();
    EXPECT_TRUE(stored.empty());
}

TEST_F(CaptureLoop, CaptureIsRetriedOnce) {
    platform.addDisplay(64, 48).failuresLeft = 1;
    quitAt(3s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), std::vector<std::string>{"Mon 0: editor.exe - Dokument - Editor"});
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(msAfterStart(stored[0]), 2000);  // the tick's due time, not the retry's
}

TEST_F(CaptureLoop, ZeroDisplaysBackOff) {
    quitAt(3s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logs()[1], "0 Monitor(e) aktiv, Intervall 2s");
    EXPECT_EQ(logsAfterStart(), std::vector<std::string>{"Kein Monitor erreichbar (#1) - warte 3s"});
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {0, false, Holdback::NoMonitor}}));
}

TEST_F(CaptureLoop, PauseStopsCapturing) {
    platform.addDisplay(64, 48);
    pauseAt(1s);
    pauseAt(5s);
    quitAt(7s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{"Aufnahme pausiert", "Aufnahme fortgesetzt",
                                                          "Mon 0: editor.exe - Dokument - Editor"}));
    EXPECT_EQ(platform.captureCalls, 1);
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {0, true}, {0, false}, {1, false}}));
}

// A refused share is said once and not asked again on every tick; resuming
// after a pause, or the record control's button, asks again.
TEST_F(CaptureLoop, RefusedShareWaitsForTheUserToAskAgain) {
    struct Case {
        const char* how;
        std::function<void(milliseconds)> askAt;
        std::vector<std::string> logsBetween;
    };
    Chan<Signal> shareAskCh;
    const Case cases[] = {
        {"pause and resume",
         [&](milliseconds t) {
             pauseAt(t);
             pauseAt(t + 500ms);
         },
         {"Aufnahme pausiert", "Aufnahme fortgesetzt"}},
        {"button", [&](milliseconds t) { clock.at(t, [&] { shareAskCh.trySend({}); }); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        reopenQueues();
        logClear();
        statuses.clear();
        platform = FakePlatform();
        platform.addDisplay(64, 48);
        platform.refused = true;
        clock = FakeClock(start);
        c.askAt(7s);
        quitAt(9s);
        ASSERT_TRUE(recorder(
            pauseCh, quitCh, configCh, [this](std::int64_t n, bool p, Holdback h) { statuses.push_back({n, p, h}); },
            cfg, platform, clock, platform.diskProbe(), &shareAskCh));
        std::vector<std::string> want{"Bildschirmfreigabe abgelehnt"};
        want.insert(want.end(), c.logsBetween.begin(), c.logsBetween.end());
        want.insert(want.end(), {"Bildschirmfreigabe wird erneut angefragt", "Mon 0: editor.exe - Dokument - Editor"});
        EXPECT_EQ(logsAfterStart(), want);
        // Ticks at 2, 4 and 6 s touch no screen; the one at 8 s stores.
        EXPECT_EQ(platform.shareAsks, 1);
        EXPECT_EQ(platform.captureCalls, 1);
        EXPECT_EQ(statuses.front(), (StatusCall{0, false}));
        EXPECT_EQ(statuses[1], (StatusCall{0, false, Holdback::ShareRefused}));
        EXPECT_EQ(statuses.back(), (StatusCall{1, false}));
    }
}

TEST_F(CaptureLoop, IdleAndScheduleGatesSkipTicks) {
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = 0;
    cfg.IdleTimeoutMinutes = 5;
    platform.idle = 300000;                                 // tick at 2 s: captures
    clock.at(3s, [this] { platform.idle = 300001; });       // tick at 4 s: idle
    clock.at(5s, [this] { platform.idle = 0; });            // tick at 6 s: captures
    clock.at(7s, [this] { cfg.ScheduleEnabled = true; });   // no effect: the loop has its copy
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(rows().size(), 3u);  // 2, 6, 8
    EXPECT_EQ(platform.captureCalls, 3);
    // Resting and resuming are said once each, in the log and the status.
    auto all = logs();
    EXPECT_EQ(std::ranges::count(all, std::string("Leerlauf \u2013 Aufnahme ruht")), 1);
    EXPECT_EQ(std::ranges::count(all, std::string("Aufnahme laeuft wieder")), 1);
    EXPECT_EQ(statuses, (std::vector<StatusCall>{
                            {0, false}, {1, false}, {1, false, Holdback::Idle}, {1, false}, {2, false}, {3, false}}));

    // A schedule that is shut for the whole run: no capture at all.
    logClear();
    platform.captureCalls = 0;
    reopenQueues();
    cfg.ScheduleEnabled = true;
    cfg.ScheduleDays = {0, 6};
    clock.sleepFor(1s);
    quitAt(clock.elapsed() + 10s);
    statuses.clear();
    ASSERT_TRUE(run());
    EXPECT_EQ(platform.captureCalls, 0);
    EXPECT_EQ(logsAfterStart(), std::vector<std::string>{"Ausserhalb des Zeitplans \u2013 Aufnahme ruht"});
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {0, false, Holdback::OutsideSchedule}}));
}

TEST_F(CaptureLoop, TheLogNamesTheSessionAsStored) {
    platform.addDisplay(64, 48);
    // Two starts in the same second, as after a quick restart.
    for (const std::string suffix : {"", "_2"}) {
        logClear();
        reopenQueues();
        quitCh.trySend({});
        ASSERT_TRUE(run());
        EXPECT_EQ(logs().front(), "Sitzung gestartet: " + std::string(sessionAtStart) + suffix);
    }
}

TEST_F(CaptureLoop, NewSettingsOpenSessionAndResetTimer) {
    platform.addDisplay(64, 48);
    Config next = cfg;
    next.IntervalSeconds = 5;
    next.JpegQuality = 80;
    next.ChangeThreshold = 2.5;
    clock.at(3s, [this, next] { configCh.trySend(next); });
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{"Mon 0: editor.exe - Dokument - Editor",
                                                          "Einstellungen geaendert: Intervall 5s, Qualitaet 80, Schwelle 2.5",
                                                          "Mon 0: editor.exe - Dokument - Editor"}));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(msAfterStart(stored[1]), 8000);  // one new period after the change
    EXPECT_EQ(stored[0].SessionName, sessionAtStart);
    EXPECT_EQ(stored[1].SessionName, "2024-03-04_10-00-03");
}

TEST_F(CaptureLoop, NewSettingsInTheStartSecondStartANumberedSession) {
    platform.addDisplay(64, 48);
    clock.at(500ms, [this] { configCh.trySend(cfg); });
    quitAt(3s);
    ASSERT_TRUE(run());
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].SessionName, std::string(sessionAtStart) + "_2");
    EXPECT_EQ(msAfterStart(stored[0]), 2500);
}

TEST_F(CaptureLoop, AbsurdIntervalsAreClamped) {
    // The timer needs at least a second; a huge value must not overflow.
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = -1;  // at or below 0: every tick stores
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 1}, {-5, 1}, {std::numeric_limits<std::int64_t>::max(), 365LL * 24 * 3600}};
    for (auto [interval, effective] : cases) {
        logClear();
        reopenQueues();
        cfg.IntervalSeconds = interval;
        milliseconds t0 = clock.elapsed();
        quitAt(t0 + 2500ms);
        ASSERT_TRUE(run());
        auto lines = logs();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "1 Monitor(e) aktiv, Intervall " + std::to_string(effective) + "s");
        EXPECT_EQ(lines.size(), effective == 1 ? 4u : 2u) << interval;
        clock.sleepFor(1s);
    }
}

TEST_F(CaptureLoop, BusyTickDropsMissedTicks) {
    // The first capture takes 7 s: of the ticks due at 4, 6 and 8 s only the
    // first waits; the next one comes at 10 s.
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = 0;
    platform.onCapture = [this] {
        platform.onCapture = nullptr;
        clock.sleepFor(7s);
    };
    quitAt(11s);
    ASSERT_TRUE(run());
    std::vector<std::int64_t> times;
    for (const auto& row : rows()) times.push_back(msAfterStart(row));
    EXPECT_EQ(times, (std::vector<std::int64_t>{2000, 4000, 10000}));
}

TEST_F(CaptureLoop, InsertFailuresAreLogged) {
    platform.addDisplay(64, 48);
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = 0;
    struct Case {
        bool stitch;
        std::vector<std::string> storedLines, errorPrefixes;
    };
    const Case cases[] = {
        {true, {"Gespeichert: editor.exe - Dokument - Editor"}, {"DB-Fehler: "}},
        {false,
         {"Mon 0: editor.exe - Dokument - Editor", "Mon 1: editor.exe - Dokument - Editor"},
         {"DB-Fehler Mon 0: ", "DB-Fehler Mon 1: "}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(openDB(dir.path().string()));
        logClear();
        statuses.clear();
        reopenQueues();
        cfg.StitchMonitors = c.stitch;
        milliseconds t0 = clock.elapsed();
        clock.at(t0 + 3s, [] { closeDB(); });
        quitAt(t0 + 5s);
        ASSERT_TRUE(run());
        auto lines = logsAfterStart();
        ASSERT_EQ(lines.size(), c.storedLines.size() + c.errorPrefixes.size());
        for (std::size_t k = 0; k < c.storedLines.size(); ++k) EXPECT_EQ(lines[k], c.storedLines[k]);
        for (std::size_t k = 0; k < c.errorPrefixes.size(); ++k)
            EXPECT_TRUE(lines[c.storedLines.size() + k].starts_with(c.errorPrefixes[k])) << lines[k];
        EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {std::ssize(c.storedLines), false}}));
        clock.sleepFor(1s);
    }
}

TEST_F(CaptureLoop, FailedInsertKeepsTheReferences) {
    // The frame changes while the store is gone: the next tick compares with
    // the last stored frame, not with the one that could not be stored.
    platform.addDisplay(64, 48, 100);
    clock.at(3s, [this] {
        closeDB();
        platform.paint(0, 200, 200, 200);
    });
    clock.at(5s, [this] { ASSERT_TRUE(openDB(dir.path().string())); });
    quitAt(7s);
    ASSERT_TRUE(run());
    auto lines = logsAfterStart();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Mon 0: editor.exe - Dokument - Editor");
    EXPECT_TRUE(lines[1].starts_with("DB-Fehler Mon 0: ")) << lines[1];
    EXPECT_EQ(lines[2], "Mon 0: editor.exe - Dokument - Editor");
    std::vector<std::int64_t> times;
    for (const auto& row : rows()) times.push_back(msAfterStart(row));
    EXPECT_EQ(times, (std::vector<std::int64_t>{2000, 6000}));
}

TEST_F(CaptureLoop, FailedEncodeStoresNothingAndIsLoggedOncePerStreak) {
    // Stitched, the two displays are wider than JPEG allows; one alone fits.
    platform.addDisplay(40000, 1);
    platform.addDisplay(40000, 1);
    clock.at(5s, [this] { platform.displays[1].failing = true; });
    clock.at(7s, [this] { platform.displays[1].failing = false; });
    quitAt(9s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "JPEG-Fehler: bild zu gross fuer jpeg",  // 2 s
                                    // 4 s: fails again, silently; no reference was taken at 2 s
                                    "Mon 1 nicht verfuegbar: capture failed",  // 6 s: monitor 0 alone
                                    "Mon 0: editor.exe - Dokument - Editor",
                                    "Mon 0: keine Aenderung (RMSE 0.00)",  // 8 s: a new streak
                                    "Mon 1 wieder verfuegbar",
                                    "JPEG-Fehler: bild zu gross fuer jpeg",
                                }));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Width, 40000);
    EXPECT_EQ(statuses, (std::vector<StatusCall>{{0, false}, {1, false}}));
}

TEST_F(CaptureLoop, MonitorListedTwiceIsCapturedOnce) {
    platform.addDisplay(64, 48);
    platform.addDisplay(32, 24);
    cfg.Monitors.assign(64, 0);
    cfg.Monitors.push_back(1);
    cfg.Monitors.push_back(0);
    cfg.ChangeThreshold = 0;
    quitAt(3s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logs()[1], "2 Monitor(e) aktiv, Intervall 2s");
    EXPECT_EQ(platform.captureCalls, 2);
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].MonitorCount, 2);
    EXPECT_EQ(stored[0].Width, 96);
}

TEST_F(CaptureLoop, DisplaysThatAppearAfterTheStartAreTaken) {
    // Started before the screen could be reached, as at log-in before the
    // X server is up: the first tick after the screen appears captures it.
    clock.at(5s, [this] { platform.addDisplay(64, 48); });
    quitAt(7s);
    ASSERT_TRUE(run());
    EXPECT_EQ(logs()[1], "0 Monitor(e) aktiv, Intervall 2s");
    EXPECT_EQ(logsAfterStart(), (std::vector<std::string>{
                                    "Kein Monitor erreichbar (#1) - warte 3s",  // 2 s
                                    "1 Monitor(e) aktiv, Intervall 2s",         // 6 s
                                    "Capture wiederhergestellt (1 Monitor(e))",
                                    "Mon 0: editor.exe - Dokument - Editor",
                                }));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(msAfterStart(stored[0]), 6000);
}

TEST_F(CaptureLoop, WindowTextsAreStoredPrintable) {
    platform.addDisplay(64, 48);
    cfg.ChangeThreshold = 0;
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        WindowInfo window, stored;
    };
    const Case cases[] = {
        {{"", ""}, {"", ""}},  // no foreground window
        {{"Fenster \xE2\x82\xAC \xE6\xBC\xA2", "editor"}, {"Fenster \xE2\x82\xAC \xE6\xBC\xA2", "editor"}},
        {{"a\x1B[31mb\tc\x7F", "pro\xC2\x9Bg\xFF"},
         {"a" + replacement + "[31mb" + replacement + "c" + replacement, "pro" + replacement + "g" + replacement}},
    };
    for (const Case& c : cases) {
        logClear();
        reopenQueues();
        platform.window = c.window;
        std::size_t before = rows().size();
        quitAt(clock.elapsed() + 3s);
        ASSERT_TRUE(run());
        auto stored = rows();
        ASSERT_EQ(stored.size(), before + 1);
        EXPECT_EQ(stored.back().WindowTitle, c.stored.title);
        EXPECT_EQ(stored.back().ProcessName, c.stored.processName);
        EXPECT_EQ(logsAfterStart(), std::vector<std::string>{"Mon 0: " + c.stored.processName + " - " + c.stored.title});
        clock.sleepFor(1s);
    }
}

TEST_F(CaptureLoop, NoFullFrameStaysBetweenTicks) {
    // Stitched and scaled, a tick makes two full-size pictures (8 MB and
    // 2 MB here); only the fingerprints may be left of them at the next tick.
    platform.addDisplay(1000, 1000, 50);
    platform.addDisplay(1000, 1000, 90);
    cfg.ChangeThreshold = 0;
    cfg.ScaleFactor = 0.5;
    std::vector<std::size_t> heapAtCapture;
    platform.onCapture = [&] { heapAtCapture.push_back(testutil::heapBytesInUse()); };
    quitAt(7s);
    ASSERT_TRUE(run());
    ASSERT_EQ(heapAtCapture.size(), 6u);  // two captures per tick, three ticks
    ASSERT_EQ(rows().size(), 3u);
    const std::size_t stitchedBytes = 2000u * 1000 * 4;
    // The first capture of the third tick against the first of all: the
    // encoder keeps its output buffer (about 1.5 bytes per scaled pixel),
    // nothing else of that size.
    EXPECT_LT(heapAtCapture[4], heapAtCapture[0] + stitchedBytes / 4);
}

TEST(CaptureGates, IdleLimitFormedIn64Bits) {
    struct Case {
        std::int64_t minutes;
        std::uint32_t idle;
        bool closed;
    };
    constexpr std::uint32_t longestIdle = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {5, 300000, false}, {5, 300001, true}, {0, 4000000000u, false}, {-3, 4000000000u, false},
        // 71582 min = 4 294 920 000 ms, the longest limit the input clock reaches.
        {71582, 4294920000u, false}, {71582, 4294920001u, true},
        // Limits beyond it never close; in 32 bits they would wrap to small
        // ones (71583 min to 12 704 ms, 2^31 and 2^32 min to 0).
        {71583, 12705, false}, {71583, longestIdle, false}, {2147483648LL, 5, false}, {4294967296LL, 5, false},
        {std::numeric_limits<std::int64_t>::max(), longestIdle, false},
    };
    for (const Case& c : cases) EXPECT_EQ(idleGateClosed(c.minutes, c.idle), c.closed) << c.minutes << " " << c.idle;
}

TEST(CaptureGates, ParseHHMM) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"8:30", 510}, {"08", 480},     {"", 0},        {"25:00", 1500}, {"7:5", 425},       {"x", 0},
        {"12", 720},   {" 8: 30", 510}, {"8 :30", 480}, {"-1:30", -30},  {"+2:-5", 115},     {"08:x", 480},
        {"09:07", 547}, {"99999999999:0", 2147483647LL * 60},
    };
    for (auto [text, minutes] : cases) EXPECT_EQ(parseHHMM(text), minutes) << '"' << text << '"';
}

TEST(CaptureGates, WeeklySchedule) {
    Config cfg;
    cfg.ScheduleDays = {1, 2, 3, 4, 5};
    cfg.ScheduleFrom = "08:00";
    cfg.ScheduleTo = "18:00";
    struct Case {
        TimePoint t;
        bool inside;
    };
    const Case workweek[] = {
        {localTime(4, 7, 59), false},     {localTime(4, 8, 0), true},  {localTime(4, 17, 59, 59), true},
        {localTime(4, 18, 0), false},     {localTime(9, 10, 0), false},  // Saturday
        {localTime(8, 12, 0), true},                                      // Friday
    };
    for (const Case& c : workweek) EXPECT_EQ(inSchedule(cfg, c.t), c.inside);

    Config reversed = cfg;
    reversed.ScheduleFrom = "18:00";
    reversed.ScheduleTo = "08:00";
    Config equal = cfg;
    equal.ScheduleTo = "08:00";
    Config noDays = cfg;
    noDays.ScheduleDays = {};
    Config outOfRange = cfg;
    outOfRange.ScheduleDays = {7, -1};
    for (const Config& c : {reversed, equal, noDays, outOfRange})
        for (int hour : {0, 8, 12, 20}) EXPECT_FALSE(inSchedule(c, localTime(4, hour, 0)));
    Config sunday = cfg;
    sunday.ScheduleDays = {7, 0};
    EXPECT_TRUE(inSchedule(sunday, localTime(3, 9, 0)));
}

TEST(CaptureWindowTitle, ClippedTo511Utf16Units) {
    EXPECT_EQ(clipWindowTitle(std::string(600, 'a')), std::string(511, 'a'));
    // A pair that would straddle the limit goes as a whole.
    std::string emojiAtEnd = std::string(510, 'a') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(clipWindowTitle(emojiAtEnd), std::string(510, 'a'));
    std::string umlauts;
    for (int k = 0; k < 600; ++k) umlauts += "\xC3\xA4";
    EXPECT_EQ(clipWindowTitle(umlauts).size(), 511u * 2);
    // Malformed UTF-8 becomes U+FFFD.
    EXPECT_EQ(clipWindowTitle("a\xFF" "b\xED\xA0\x80"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(clipWindowTitle("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
}
