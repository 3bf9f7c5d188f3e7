#pragma once
// The capture loop: timed captures of the selected monitors, change
// detection, the idle and schedule gates, and storing the kept frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chan.h"
#include "config.h"
#include "diskspace.h"
#include "error.h"
#include "imaging.h"
#include "textfmt.h"
#include "winapi.h"
#include "windowlist.h"

// What the loop needs from the machine. The real one forwards to winapi.h;
// tests script a fake.
class Platform : public ScreenBackend {
public:
    // The visible top-level windows, bottom to top; an error when unknown.
    virtual Result<std::vector<DesktopWindow>> windows() = 0;
    virtual Result<DiskSpace> diskSpace(const std::string& path) = 0;
};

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

Platform& systemPlatform();
Clock& systemClock();

// Why storing is held back while the loop runs and is not paused.
enum class Holdback {
    None,
    DiskLow,         // the output folder's file system is almost full
    WindowsUnknown,  // exclusions are on and the desktop does not list its windows
};
using StatusFn = std::function<void(std::int64_t storedCount, bool paused, Holdback holdback)>;

// Runs until a quit signal; returns an error only when it cannot start.
// Whichever way it ends, the three queues stop accepting messages, so later
// senders never block.
Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg);
Status recorder(Chan<Signal>& pauseCh, Chan<Signal>& quitCh, Chan<Config>& configCh, StatusFn onStatus, Config cfg,
                Platform& platform, Clock& clock);

// "%d:%d" read leniently: what parses counts, the rest stays 0.
std::int64_t parseHHMM(std::string_view text);
// True when `now` (local time) lies inside the weekly schedule. Ignores
// ScheduleEnabled.
bool inSchedule(const Config& cfg, TimePoint now);
bool inSchedule(const Config& cfg);
// The idle gate: closed when the idle time exceeds the timeout. The limit is
// formed in 64 bits, so a huge timeout never wraps to a small one.
bool idleGateClosed(std::int64_t idleTimeoutMinutes, std::uint32_t idleMs);

// Window titles are kept to 511 UTF-16 units, cut between code points;
// invalid UTF-8 becomes U+FFFD.
inline constexpr std::size_t maxTitleUnits = 511;
std::string clipWindowTitle(std::string_view utf8);
