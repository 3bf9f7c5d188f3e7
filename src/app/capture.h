#pragma once
// The capture loop: timed captures of the selected monitors, change
// detection, the idle and schedule gates, and storing the kept frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/error.h"
#include "base/textfmt.h"
#include "core/config.h"
#include "core/imaging.h"
#include "os/diskspace.h"
#include "os/screen.h"

// The free space of the output folder's file system, for the low-disk guard.
using DiskSpaceFn = std::function<Result<DiskSpace>(const std::string& dir)>;

// Time for the loop: a monotonic clock for the timer, the wall clock for
// capture times and session names, and sleeping.
class Clock {
public:
    using Steady = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Steady steadyNow() = 0;
    virtual TimePoint wallNow() = 0;
    // Returns when `waiter` is notified after generation `seen`, or at the deadline.
    virtual void waitUntil(Waiter& waiter, std::uint64_t seen, Steady deadline) = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

Clock& systemClock();

// Why storing is held back while the loop runs and is not paused.
enum class Holdback {
    None,
    DiskLow,          // the output folder's file system is almost full
    WindowsUnknown,   // exclusions are on and the desktop does not list its windows
    Idle,             // the user has been idle longer than the timeout
    OutsideSchedule,  // the weekly schedule is shut now
    CaptureFailing,   // no listed monitor could be captured
    NoMonitor,        // the session has no display at all
    ShareRefused,     // the user turned the desktop's screen-share request down
    NotStarted,       // the loop could not start (the tray says why)
};
using StatusFn = std::function<void(std::int64_t storedCount, bool paused, Holdback holdback)>;

// Runs until a quit signal; returns an error only when it cannot start.
// Whichever way it ends, the three queues stop accepting messages, so later
// senders never block.
// The first form captures this session's screen (made by makeScreen, which
// keeps its state in the output folder).
Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg);
// A signal on `shareAskCh` asks for a refused screen share again, as
// resuming after a pause does.
Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg,
                Screen& screen, Clock& clock, DiskSpaceFn diskSpace = getDiskSpace,
                Chan<Signal>* shareAskCh = nullptr);

// "%d:%d" read leniently: what parses counts, the rest stays 0.
std::int64_t parseHHMM(std::string_view text);
// True when `now` (local time) lies inside the weekly schedule. Ignores
// ScheduleEnabled.
bool inSchedule(const Config& cfg, TimePoint now);
bool inSchedule(const Config& cfg);
// The idle gate: closed when the idle time exceeds the timeout. The limit is
// formed in 64 bits, so a huge timeout never wraps to a small one.
bool idleGateClosed(std::int64_t idleTimeoutMinutes, std::uint32_t idleMs);
