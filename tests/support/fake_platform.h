#pragma once
// A scriptable machine for capture-loop tests: displays with frames and
// failures, idle time and foreground window, and a clock that jumps straight
// to the next deadline or scripted event instead of sleeping.
#include <functional>
#include <vector>

#include "app/capture.h"

struct FakeDisplay {
    ScreenRect bounds;
    Image frame;
    bool failing = false;     // every capture fails while set
    int failuresLeft = 0;     // the next n captures fail
};

class FakePlatform : public Screen {
public:
    // Adds a display of the given size to the right of the others, filled
    // with one grey level.
    FakeDisplay& addDisplay(int width, int height, std::uint8_t grey = 128);
    // Adds a display showing `frame`, to the right of the others.
    FakeDisplay& addDisplay(Image frame);
    // Fills a display's frame with one colour.
    void paint(std::size_t display, std::uint8_t r, std::uint8_t g, std::uint8_t b);

    int displayCount() override;
    Result<ScreenRect> displayBounds(int index) override;
    Result<ImageView> capture(std::size_t slot, const ScreenRect& rect) override;
    std::uint32_t idleMs() override { return idle; }
    WindowInfo activeWindow() override { return window; }
    Result<std::vector<DesktopWindow>> windows() override;
    bool shareRefused() override { return refused; }
    // The user agrees when asked again.
    void askShareAgain() override {
        ++shareAsks;
        refused = false;
    }
    Result<DiskSpace> diskSpace(const std::string& path);
    // The loop's view of the fake disk: diskSpace above.
    DiskSpaceFn diskProbe() {
        return [this](const std::string& path) { return diskSpace(path); };
    }

    std::vector<FakeDisplay> displays;
    int captureCalls = 0;
    std::function<void()> onCapture;  // runs at the start of every capture
    std::uint32_t idle = 0;
    WindowInfo window{"Dokument - Editor", "editor.exe"};
    std::vector<DesktopWindow> desktopWindows;  // what the window list gives
    bool windowListFails = false;
    bool refused = false;  // the user turned the screen share down
    int shareAsks = 0;
    int windowListCalls = 0;
    DiskSpace disk{100ULL << 30, 500ULL << 30};
    bool diskQueryFails = false;
    std::vector<std::string> diskQueries;  // the paths asked about, in order
};

class FakeClock : public Clock {
public:
    // Starts at `wallStart` on the wall clock.
    explicit FakeClock(TimePoint wallStart) : wallStart_(wallStart) {}

    // Runs `action` once the clock reaches `at` (time since the start).
    void at(std::chrono::milliseconds at, std::function<void()> action);
    std::chrono::milliseconds elapsed() const { return elapsed_; }

    Steady steadyNow() override { return Steady{} + elapsed_; }
    TimePoint wallNow() override { return wallStart_ + elapsed_; }
    void waitUntil(Waiter& waiter, std::uint64_t seen, Steady deadline) override;
    void sleepFor(std::chrono::milliseconds duration) override;

private:
    struct Event {
        std::chrono::milliseconds at;
        std::function<void()> action;
    };
    // Moves to `target`, running the events due on the way; stops early when
    // an event wakes the waiter.
    void advance(std::chrono::milliseconds target, Waiter* waiter, std::uint64_t seen);

    TimePoint wallStart_;
    std::chrono::milliseconds elapsed_{0};
    std::vector<Event> events_;  // sorted by time, stable
};
