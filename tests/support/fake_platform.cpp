#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <string>

FakeDisplay& FakePlatform::addDisplay(int width, int height, std::uint8_t grey) {
    addDisplay(Image(width, height));
    paint(displays.size() - 1, grey, grey, grey);
    return displays.back();
}

FakeDisplay& FakePlatform::addDisplay(Image frame) {
    int x = displays.empty() ? 0 : displays.back().bounds.x + displays.back().bounds.width;
    const ScreenRect bounds{x, 0, frame.width, frame.height};
    displays.push_back({bounds, std::move(frame), false, 0});
    return displays.back();
}

void FakePlatform::paint(std::size_t display, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto& pixels = displays.at(display).frame.pixels;
    const std::uint8_t px[4] = {r, g, b, 255};
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], px, 4);
}

int FakePlatform::displayCount() { return static_cast<int>(displays.size()); }

Result<ScreenRect> FakePlatform::displayBounds(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= displays.size())
        return fail("monitor " + std::to_string(index) + " nicht gefunden");
    return displays[static_cast<std::size_t>(index)].bounds;
}

Result<ImageView> FakePlatform::capture(std::size_t, const ScreenRect& rect) {
    ++captureCalls;
    if (onCapture) onCapture();
    auto display = std::ranges::find_if(displays, [&](const FakeDisplay& d) {
        return d.bounds.x == rect.x && d.bounds.y == rect.y && d.bounds.width == rect.width &&
               d.bounds.height == rect.height;
    });
    if (display == displays.end()) return fail("bereich ausserhalb des bildschirms");
    if (display->failing) return fail("capture failed");
    if (display->failuresLeft > 0) {
        --display->failuresLeft;
        return fail("capture failed");
    }
    return display->frame.view();
}

Result<std::vector<DesktopWindow>> FakePlatform::windows() {
    ++windowListCalls;
    if (windowListFails) return fail("keine verbindung zum fenstermanager");
    return desktopWindows;
}

Result<DiskSpace> FakePlatform::diskSpace(const std::string& path) {
    diskQueries.push_back(path);
    if (diskQueryFails) return fail("statvfs: Input/output error");
    return disk;
}

void FakeClock::at(std::chrono::milliseconds at, std::function<void()> action) {
    auto pos = std::ranges::upper_bound(events_, at, {}, &Event::at);
    events_.insert(pos, Event{at, std::move(action)});
}

void FakeClock::advance(std::chrono::milliseconds target, Waiter* waiter, std::uint64_t seen) {
    while (!events_.empty() && events_.front().at <= target) {
        Event event = std::move(events_.front());
        events_.erase(events_.begin());
        elapsed_ = std::max(elapsed_, event.at);
        event.action();
        if (waiter && waiter->generation() != seen) return;
    }
    elapsed_ = std::max(elapsed_, target);
}

void FakeClock::waitUntil(Waiter& waiter, std::uint64_t seen, Steady deadline) {
    if (waiter.generation() != seen) return;
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady{}), &waiter, seen);
}

void FakeClock::sleepFor(std::chrono::milliseconds duration) { advance(elapsed_ + duration, nullptr, 0); }
