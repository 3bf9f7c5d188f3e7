#include "app/capture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/textframes.h"
#include "base/localclock.h"
#include "core/db.h"
#include "core/logview.h"
#include "core/privacy.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

class SystemClock final : public Clock {
public:
    Steady steadyNow() override { return std::chrono::steady_clock::now(); }
    TimePoint wallNow() override { return std::chrono::system_clock::now(); }
    void waitUntil(Waiter& waiter, std::uint64_t seen, Steady deadline) override { waiter.waitUntil(seen, deadline); }
    void sleepFor(milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// The timer needs a period of at least a second; the upper bound (a year)
// only keeps time arithmetic far from overflow.
seconds timerPeriod(const Config& cfg) {
    constexpr std::int64_t longest = 365LL * 24 * 3600;
    return seconds(std::clamp<std::int64_t>(cfg.IntervalSeconds, 1, longest));
}

constexpr milliseconds captureRetryDelay = 300ms;
constexpr seconds backoffStep = 3s, backoffLongest = 30s;
// The low-disk guard: storing stops below 500 MB or 2 % free, whichever is
// smaller. Asking the system for free space every tick would cost more
// than it tells, so it is asked every 30 s, and at once after a failed write.
constexpr std::uint64_t diskReserveBytes = 500ULL << 20;
constexpr std::uint64_t diskReserveFraction = 50;
constexpr seconds diskCheckPeriod = 30s;
constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();

// One tick's captures, in monitor-list order; empty where the capture failed.
using FrameSlots = std::vector<std::optional<ImageView>>;

// What one tick captured: the frames (with excluded windows blacked out in
// copies that live until the tick ends) and each monitor's fingerprint.
struct TickCapture {
    explicit TickCapture(std::size_t monitors) : frames(monitors), masked(monitors) {}
    FrameSlots frames;
    std::vector<Image> masked;
    std::map<int, Fingerprint> fingerprints;
    bool changed = false;
    bool windowsUnknown = false;  // nothing of this tick may be stored
};

// A frame ready for the database: the JPEG bytes and the encoded size.
struct EncodedFrame {
    std::vector<unsigned char> jpeg;
    int width = 0;
    int height = 0;
};

class Recorder {
public:
    Recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg,
             Screen& screen, Clock& clock, DiskSpaceFn diskSpace, Chan<Signal>* shareAskCh)
        : pauseCh_(pauseCh), quitCh_(quitCh), configCh_(configCh), shareAskCh_(shareAskCh),
          onStatus_(std::move(onStatus)), cfg_(std::move(cfg)), screen_(screen), clock_(clock),
          diskSpace_(std::move(diskSpace)), rules_(cfg_), storeDir_(cfg_.OutputDir) {}

    Status start();
    void run();

private:
    // The first reason in the order the tick meets them.
    Holdback holdback() const {
        if (shareRefused_) return Holdback::ShareRefused;
        if (timeGate_ != Holdback::None) return timeGate_;
        if (captureGate_ != Holdback::None) return captureGate_;
        return diskLow_ ? Holdback::DiskLow : windowsUnknown_ ? Holdback::WindowsUnknown : Holdback::None;
    }
    void reportStatus() {
        if (onStatus_) onStatus_(storedCount_, paused_, holdback());
    }
    Holdback timeGate();
    bool noteTimeGate(Holdback gate);
    void noteCaptureGate(Holdback gate);
    void togglePause();
    bool noteShareRefused();
    bool askShareAgain();
    void applyConfig(Config cfg);
    void replaceUnusableThreshold();
    // Takes the tick due at `due` and arranges the next one: the first period
    // boundary after now, so ticks missed while busy are dropped, not queued.
    void takeTick(Clock::Steady due, Clock::Steady now);
    Status chooseMonitors();
    void takeLateDisplays();
    void logMonitors();
    void tick(Clock::Steady due);
    bool gatesClosed(Clock::Steady due);
    Result<ImageView> captureMonitor(std::size_t slot, int monitor, ScreenRect& bounds);
    bool diskGuardClosed();
    void captureAll(TickCapture& tick);
    bool hideExcludedWindows(ImageView& frame, const ScreenRect& bounds, Image& masked);
    bool compare(int monitor, const ImageView& frame, std::map<int, Fingerprint>& fingerprints);
    void noteUnavailable(int monitor, const Error& error);
    void noteAvailable(int monitor);
    void backOff(Clock::Steady due);
    WindowInfo foregroundWindow();
    bool store(const FrameSlots& frames, int captured, TimePoint capturedAt);
    bool storeStitched(const FrameSlots& frames, int captured, TimePoint capturedAt, const WindowInfo& window);
    bool storePerMonitor(const FrameSlots& frames, TimePoint capturedAt, const WindowInfo& window);
    std::optional<EncodedFrame> encodeScaled(const ImageView& frame);
    void handOverForText(std::int64_t screenshotID, const ImageView& frame) const;
    void noteWriteFailure() { nextDiskCheck_.reset(); }
    void enforceStorageLimit();

    Chan<Signal>& pauseCh_;
    Chan<Signal>& quitCh_;
    Chan<Config>& configCh_;
    Chan<Signal>* shareAskCh_;
    StatusFn onStatus_;
    Config cfg_;
    Screen& screen_;
    Clock& clock_;
    DiskSpaceFn diskSpace_;
    PrivacyRules rules_;
    // The folder the database was opened in: a new OutputDir takes effect
    // only at the next start.
    std::string storeDir_;

    std::int64_t sessionID_ = 0;
    std::vector<int> monitors_;
    // Started with every display wanted but none reachable (no X server yet):
    // the displays are taken as soon as one shows up.
    bool awaitingDisplays_ = false;
    bool paused_ = false;
    std::int64_t storedCount_ = 0;
    int failureCount_ = 0;
    std::optional<Clock::Steady> backoffUntil_;
    std::set<int> unavailable_;
    std::map<int, Fingerprint> references_;
    Clock::Steady nextDue_{};
    bool windowListFailing_ = false;  // logged once per streak
    bool thresholdReplaced_ = false;  // logged once per run
    bool windowsUnknown_ = false;     // the last tick stored nothing for it
    bool diskLow_ = false;
    bool shareRefused_ = false;  // said once per refusal
    Holdback timeGate_ = Holdback::None;     // idle or outside the schedule
    Holdback captureGate_ = Holdback::None;  // capture failing or no monitor
    std::optional<Clock::Steady> nextDiskCheck_;  // none: ask on the next tick

    JpegEncoder encoder_;
    bool encodeFailing_ = false;  // the last encode failed: its error is logged already
};

// Every comparison with NaN is false: such a threshold would store nothing,
// without a word.
void Recorder::replaceUnusableThreshold() {
    if (!std::isnan(cfg_.ChangeThreshold)) return;
    cfg_.ChangeThreshold = defaultConfig().ChangeThreshold;
    if (!thresholdReplaced_)
        logAdd("change_threshold ist keine Zahl: Vorgabe %.1f verwendet", cfg_.ChangeThreshold);
    thresholdReplaced_ = true;
}

Status Recorder::start() {
    replaceUnusableThreshold();
    std::string name;
    auto session = dbNewSession(timestampText(clock_.wallNow()), &name);
    if (!session) return std::unexpected(wrap("datenbank-session erstellen", session.error()));
    sessionID_ = *session;
    dbSetCurrentSession(sessionID_);
    logAdd("Sitzung gestartet: %s", name);

    if (auto chosen = chooseMonitors(); !chosen) return chosen;
    logMonitors();
    nextDue_ = clock_.steadyNow() + timerPeriod(cfg_);
    reportStatus();
    return {};
}

// The listed monitors, each once however often it is listed, or else every
// active display.
Status Recorder::chooseMonitors() {
    int available = screen_.displayCount();
    for (std::int64_t m : cfg_.Monitors) {
        if (m < 0 || m >= available)
            return fail(formatLog("monitor %d nicht verfuegbar (verfuegbar: 0-%d)", {m, available - 1}));
        if (std::ranges::find(monitors_, m) == monitors_.end()) monitors_.push_back(static_cast<int>(m));
    }
    if (cfg_.Monitors.empty())
        for (int m = 0; m < available; ++m) monitors_.push_back(m);
    awaitingDisplays_ = monitors_.empty();
    return {};
}

void Recorder::takeLateDisplays() {
    int available = screen_.displayCount();
    if (available <= 0) return;
    for (int m = 0; m < available; ++m) monitors_.push_back(m);
    awaitingDisplays_ = false;
    logMonitors();
}

void Recorder::logMonitors() {
    logAdd("%d Monitor(e) aktiv, Intervall %ds", monitors_.size(), timerPeriod(cfg_).count());
}

void Recorder::run() {
    Waiter waiter;
    WaiterLink<Signal> pauseLink(pauseCh_, waiter), quitLink(quitCh_, waiter);
    WaiterLink<Config> configLink(configCh_, waiter);
    std::optional<WaiterLink<Signal>> shareAskLink;
    if (shareAskCh_) shareAskLink.emplace(*shareAskCh_, waiter);
    for (;;) {
        std::uint64_t seen = waiter.generation();
        if (quitCh_.tryRecv()) return;
        if (pauseCh_.tryRecv()) {
            togglePause();
        } else if (shareAskCh_ && shareAskCh_->tryRecv()) {
            if (askShareAgain()) reportStatus();
        } else if (auto cfg = configCh_.tryRecv()) {
            applyConfig(std::move(*cfg));
        } else if (Clock::Steady now = clock_.steadyNow(); now >= nextDue_) {
            Clock::Steady due = nextDue_;
            takeTick(due, now);
            tick(due);
        } else {
            clock_.waitUntil(waiter, seen, nextDue_);
        }
    }
}

void Recorder::togglePause() {
    logAdd(paused_ ? "Aufnahme fortgesetzt" : "Aufnahme pausiert");
    paused_ = !paused_;
    // Resuming is the user's word to ask for a refused share again.
    if (!paused_) askShareAgain();
    reportStatus();
}

// True when there was a refusal to ask about again.
bool Recorder::askShareAgain() {
    if (!shareRefused_) return false;
    logAdd("Bildschirmfreigabe wird erneut angefragt");
    screen_.askShareAgain();
    // The back-end asks on the next tick's first use of the screen.
    shareRefused_ = false;
    return true;
}

// Says a refusal once; true while the screen may not be asked.
bool Recorder::noteShareRefused() {
    const bool refused = screen_.shareRefused();
    if (refused == shareRefused_) return refused;
    shareRefused_ = refused;
    if (refused) logAdd("Bildschirmfreigabe abgelehnt");
    reportStatus();
    return refused;
}

void Recorder::applyConfig(Config cfg) {
    cfg_ = std::move(cfg);
    replaceUnusableThreshold();
    rules_ = PrivacyRules(cfg_);
    auto session = dbNewSession(timestampText(clock_.wallNow()));
    seconds period = timerPeriod(cfg_);
    nextDue_ = clock_.steadyNow() + period;
    references_.clear();
    logAdd("Einstellungen geaendert: Intervall %ds, Qualitaet %d, Schwelle %.1f", period.count(), cfg_.JpegQuality,
           cfg_.ChangeThreshold);
    if (session) {
        sessionID_ = *session;
        dbSetCurrentSession(sessionID_);
    }
}

void Recorder::takeTick(Clock::Steady due, Clock::Steady now) {
    auto period = std::chrono::duration_cast<Clock::Steady::duration>(timerPeriod(cfg_));
    nextDue_ = due + period * ((now - due) / period + 1);
}

void Recorder::tick(Clock::Steady due) {
    if (gatesClosed(due)) return;
    if (awaitingDisplays_) takeLateDisplays();
    // The due time on the wall clock: what the rows record as capture time.
    TimePoint capturedAt = clock_.wallNow() - std::chrono::duration_cast<TimePoint::duration>(clock_.steadyNow() - due);

    TickCapture captures(monitors_.size());
    captureAll(captures);
    if (captures.windowsUnknown != windowsUnknown_) {
        windowsUnknown_ = captures.windowsUnknown;
        reportStatus();
    }
    int captured = static_cast<int>(std::ranges::count_if(captures.frames, [](const auto& f) { return f.has_value(); }));
    // Nothing to back off from: no capture is tried until the user says so.
    if (captured == 0 && noteShareRefused()) return;
    if (captured == 0) {
        noteCaptureGate(monitors_.empty() ? Holdback::NoMonitor : Holdback::CaptureFailing);
        backOff(due);
        return;
    }
    noteCaptureGate(Holdback::None);
    if (failureCount_ > 0) {
        logAdd("Capture wiederhergestellt (%d Monitor(e))", captured);
        failureCount_ = 0;
        backoffUntil_.reset();
    }
    if (captures.windowsUnknown || !captures.changed || !store(captures.frames, captured, capturedAt)) return;
    for (auto& [monitor, fp] : captures.fingerprints) references_[monitor] = std::move(fp);
    enforceStorageLimit();
    reportStatus();
}

bool Recorder::gatesClosed(Clock::Steady due) {
    if (paused_) return true;
    if (noteShareRefused()) return true;
    if (noteTimeGate(timeGate())) return true;
    if (backoffUntil_ && due < *backoffUntil_) return true;
    return diskGuardClosed();
}

Holdback Recorder::timeGate() {
    if (cfg_.IdleTimeoutMinutes > 0 && idleGateClosed(cfg_.IdleTimeoutMinutes, screen_.idleMs())) return Holdback::Idle;
    if (cfg_.ScheduleEnabled && !inSchedule(cfg_, clock_.wallNow())) return Holdback::OutsideSchedule;
    return Holdback::None;
}

// Says once when recording starts and stops resting; true while it rests.
bool Recorder::noteTimeGate(Holdback gate) {
    if (gate == timeGate_) return gate != Holdback::None;
    timeGate_ = gate;
    if (gate == Holdback::Idle) {
        logAdd("Leerlauf \u2013 Aufnahme ruht");
    } else if (gate == Holdback::OutsideSchedule) {
        logAdd("Ausserhalb des Zeitplans \u2013 Aufnahme ruht");
    } else {
        logAdd("Aufnahme laeuft wieder");
    }
    reportStatus();
    return gate != Holdback::None;
}

// The back-off logs every attempt itself; this only keeps the status true.
void Recorder::noteCaptureGate(Holdback gate) {
    if (gate == captureGate_) return;
    captureGate_ = gate;
    reportStatus();
}

bool Recorder::diskGuardClosed() {
    Clock::Steady now = clock_.steadyNow();
    if (nextDiskCheck_ && now < *nextDiskCheck_) return diskLow_;
    nextDiskCheck_ = now + diskCheckPeriod;
    auto space = diskSpace_(storeDir_);
    // Unknown free space keeps the last verdict: a full disk still shows as
    // a failed write, which asks again.
    if (!space) return diskLow_;
    bool low = space->freeBytes < std::min(diskReserveBytes, space->totalBytes / diskReserveFraction);
    if (low == diskLow_) return diskLow_;
    diskLow_ = low;
    if (low)
        logAdd("Speicherplatz knapp: %s frei, Aufnahme angehalten",
               formatBytes(static_cast<std::int64_t>(std::min<std::uint64_t>(space->freeBytes, maxInt64))));
    else
        logAdd("Speicherplatz wieder ausreichend");
    reportStatus();
    return diskLow_;
}

Result<ImageView> Recorder::captureMonitor(std::size_t slot, int monitor, ScreenRect& bounds) {
    auto found = screen_.displayBounds(monitor);
    if (!found) return std::unexpected(found.error());
    bounds = *found;
    auto frame = screen_.capture(slot, bounds);
    if (frame && !frame->pixels) return fail("kein bild");
    return frame;
}

// Captures every listed monitor into its slot, blacks out excluded windows
// and compares the frame with the monitor's reference, one monitor after the
// other. Anything counts as changed while change detection is off.
void Recorder::captureAll(TickCapture& tick) {
    tick.changed = cfg_.ChangeThreshold <= 0;
    for (std::size_t slot = 0; slot < monitors_.size(); ++slot) {
        int m = monitors_[slot];
        ScreenRect bounds;
        auto frame = captureMonitor(slot, m, bounds);
        if (!frame) {
            clock_.sleepFor(captureRetryDelay);
            frame = captureMonitor(slot, m, bounds);
        }
        if (!frame) {
            noteUnavailable(m, frame.error());
            continue;
        }
        noteAvailable(m);
        tick.windowsUnknown = tick.windowsUnknown || !hideExcludedWindows(*frame, bounds, tick.masked[slot]);
        tick.frames[slot] = *frame;
        if (cfg_.ChangeThreshold > 0 && compare(m, *frame, tick.fingerprints)) tick.changed = true;
    }
}

// Paints the recorder's own window and every visible excluded window black
// in a frame, before anything is computed from it. The windows are listed
// after the monitor's capture, so a window that was on screen then and is
// still open is never missed. False when the windows cannot be listed while
// exclusions are set: nothing of this tick may be stored then. Without
// exclusions such a tick is stored, as the recorder's own window is all it
// could miss.
bool Recorder::hideExcludedWindows(ImageView& frame, const ScreenRect& bounds, Image& masked) {
    auto windows = screen_.windows();
    if (!windows) {
        if (rules_.empty()) return true;
        if (!windowListFailing_) logAdd("Fensterliste nicht verfuegbar: %v", windows.error());
        windowListFailing_ = true;
        return false;
    }
    windowListFailing_ = false;
    std::vector<ScreenRect> hidden;
    for (const auto& window : *windows)
        if (window.ownWindow || rules_.excludes(window.title, window.processName)) hidden.push_back(window.bounds);
    if (!hidden.empty()) frame = maskWindows(frame, bounds, hidden, masked);
    return true;
}

// Compares a frame with its monitor's reference and keeps its fingerprint.
// Returns whether it changed.
bool Recorder::compare(int monitor, const ImageView& frame, std::map<int, Fingerprint>& fingerprints) {
    Fingerprint fp = downsample(frame, fingerprintSize, fingerprintSize);
    bool changed = true;
    if (auto ref = references_.find(monitor); ref != references_.end()) {
        double diff = rmse(ref->second, fp);
        changed = diff >= cfg_.ChangeThreshold;
        if (!changed) logAdd("Mon %d: keine Aenderung (RMSE %.2f)", monitor, diff);
    }
    fingerprints[monitor] = std::move(fp);
    return changed;
}

void Recorder::noteUnavailable(int monitor, const Error& error) {
    if (unavailable_.insert(monitor).second) logAdd("Mon %d nicht verfuegbar: %v", monitor, error);
}

void Recorder::noteAvailable(int monitor) {
    if (unavailable_.erase(monitor) > 0) logAdd("Mon %d wieder verfuegbar", monitor);
}

void Recorder::backOff(Clock::Steady due) {
    seconds wait = std::min(backoffStep * failureCount_ + backoffStep, backoffLongest);
    backoffUntil_ = due + wait;
    ++failureCount_;
    logAdd("Kein Monitor erreichbar (#%d) - warte %.0fs", failureCount_, static_cast<double>(wait.count()));
}

// Other programs' texts may hold control characters or bytes that are not
// UTF-8; neither may reach the database or the log.
WindowInfo Recorder::foregroundWindow() {
    WindowInfo window = screen_.activeWindow();
    // An excluded foreground window leaves no trace in the row or the log.
    if (rules_.excludes(window.title, window.processName)) return {};
    return {printableText(window.title), printableText(window.processName)};
}

bool Recorder::store(const FrameSlots& frames, int captured, TimePoint capturedAt) {
    WindowInfo window = foregroundWindow();
    if (cfg_.StitchMonitors && captured > 1) return storeStitched(frames, captured, capturedAt, window);
    return storePerMonitor(frames, capturedAt, window);
}

// Scales and encodes one picture. The scaled copy lives only until it is
// encoded: no full frame stays in memory between ticks. An encode failure is
// logged once per streak of failures.
std::optional<EncodedFrame> Recorder::encodeScaled(const ImageView& frame) {
    Image scaled;
    ImageView view = maybeDownscale(frame, cfg_.ScaleFactor, scaled);
    auto jpeg = encoder_.encode(view, cfg_.JpegQuality);
    if (!jpeg && !encodeFailing_) logAdd("JPEG-Fehler: %v", jpeg.error());
    encodeFailing_ = !jpeg;
    if (!jpeg) return std::nullopt;
    return EncodedFrame{std::move(*jpeg), view.width, view.height};
}

// A screenshot stored smaller than captured leaves its full-size pixels to
// the text recognizer, which cannot read small text from the scaled image.
void Recorder::handOverForText(std::int64_t screenshotID, const ImageView& frame) const {
    TextFrameQueue& queue = appTextFrames();
    if (cfg_.ScaleFactor < 1 && cfg_.OcrEnabled && queue.hasReader()) queue.offer(screenshotID, toGrey(frame));
}

bool Recorder::storeStitched(const FrameSlots& frames, int captured, TimePoint capturedAt, const WindowInfo& window) {
    const Image stitched = stitchImages(frames);
    auto encoded = encodeScaled(stitched.view());
    if (!encoded) return false;
    auto inserted = dbInsert(sessionID_, capturedAt, window.title, window.processName, captured, encoded->width,
                             encoded->height, encoded->jpeg);
    if (!inserted) {
        logAdd("DB-Fehler: %v", inserted.error());
        noteWriteFailure();
        return false;
    }
    handOverForText(*inserted, stitched.view());
    logAdd("Gespeichert: %s - %s", window.processName, window.title);
    ++storedCount_;
    return true;
}

bool Recorder::storePerMonitor(const FrameSlots& frames, TimePoint capturedAt, const WindowInfo& window) {
    bool stored = false;
    for (std::size_t slot = 0; slot < frames.size(); ++slot) {
        if (!frames[slot]) continue;
        int m = monitors_[slot];
        auto encoded = encodeScaled(*frames[slot]);
        if (!encoded) continue;
        auto inserted = dbInsert(sessionID_, capturedAt, window.title, window.processName, 1, encoded->width,
                                 encoded->height, encoded->jpeg);
        if (!inserted) {
            logAdd("DB-Fehler Mon %d: %v", m, inserted.error());
            noteWriteFailure();
            continue;
        }
        handOverForText(*inserted, *frames[slot]);
        logAdd("Mon %d: %s - %s", m, window.processName, window.title);
        ++storedCount_;
        stored = true;
    }
    return stored;
}

// Keeps the store within MaxStorageMB. The deletion runs on the store's
// own thread; this only asks for it.
void Recorder::enforceStorageLimit() {
    constexpr std::int64_t bytesPerMB = 1 << 20;
    if (cfg_.MaxStorageMB <= 0) return;
    std::int64_t limit = cfg_.MaxStorageMB > maxInt64 / bytesPerMB ? maxInt64 : cfg_.MaxStorageMB * bytesPerMB;
    dbRequestStorageLimit(limit);
}

// Ends the queues and the current session whichever way the loop leaves.
class LoopExit {
public:
    LoopExit(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh)
        : pauseCh_(pauseCh), quitCh_(quitCh), configCh_(configCh) {}
    ~LoopExit() {
        pauseCh_.endReceiver();
        quitCh_.endReceiver();
        configCh_.endReceiver();
        dbSetCurrentSession(0);
    }
    LoopExit(const LoopExit&) = delete;
    LoopExit& operator=(const LoopExit&) = delete;

private:
    Chan<Signal>& pauseCh_;
    Chan<Signal>& quitCh_;
    Chan<Config>& configCh_;
};

// Reads an optionally signed decimal after optional blanks, as scanf's %d
// does; values beyond the int range saturate.
std::optional<std::int64_t> readInt(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p]))) return std::nullopt;
    constexpr std::int64_t limit = std::numeric_limits<int>::max();
    std::int64_t value = 0;
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p)
        value = std::min(limit + 1, value * 10 + (text[p] - '0'));
    pos = p;
    return negative ? -value : std::min(value, limit);
}

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg) {
    const std::unique_ptr<Screen> screen = makeScreen(cfg.OutputDir);
    return recorder(pauseCh, quitCh, configCh, std::move(onStatus), std::move(cfg), *screen, systemClock(),
                    getDiskSpace, &shareAskCh);
}

Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg,
                Screen& screen, Clock& clock, DiskSpaceFn diskSpace, Chan<Signal>* shareAskCh) {
    LoopExit exit(pauseCh, quitCh, configCh);
    Recorder loop(pauseCh, quitCh, configCh, std::move(onStatus), std::move(cfg), screen, clock, std::move(diskSpace),
                  shareAskCh);
    if (auto started = loop.start(); !started) {
        // A quit while the start waited for the store closed the store under
        // it: that ends the loop as any quit does, not as a failure.
        if (quitCh.tryRecv()) return {};
        // The tray shows the error in its status entry; the log keeps it.
        logAdd("Aufnahme nicht gestartet: %v", started.error());
        return started;
    }
    loop.run();
    return {};
}

std::int64_t parseHHMM(std::string_view text) {
    std::size_t pos = 0;
    std::int64_t hours = 0, minutes = 0;
    if (auto h = readInt(text, pos)) {
        hours = *h;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            minutes = readInt(text, pos).value_or(0);
        }
    }
    return hours * 60 + minutes;
}

bool inSchedule(const Config& cfg, TimePoint now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::tm local = localCalendar(t);
    auto day = std::ranges::find(cfg.ScheduleDays, static_cast<std::int64_t>(local.tm_wday));
    if (day == cfg.ScheduleDays.end()) return false;
    std::int64_t from = parseHHMM(cfg.ScheduleFrom), to = parseHHMM(cfg.ScheduleTo);
    std::int64_t minute = local.tm_hour * 60 + local.tm_min;
    return from <= minute && minute < to;
}

bool inSchedule(const Config& cfg) { return inSchedule(cfg, std::chrono::system_clock::now()); }

bool idleGateClosed(std::int64_t idleTimeoutMinutes, std::uint32_t idleMs) {
    constexpr std::int64_t msPerMinute = 60000;
    // A limit beyond what the input clock can count never closes the gate.
    if (idleTimeoutMinutes <= 0 || idleTimeoutMinutes > std::numeric_limits<std::uint32_t>::max() / msPerMinute)
        return false;
    return idleMs > idleTimeoutMinutes * msPerMinute;
}
