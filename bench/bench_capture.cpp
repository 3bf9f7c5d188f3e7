// Costs of the capture loop: image kernels, whole ticks (capture excluded)
// and the X11 screen capture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "app/capture.h"
#include "core/db.h"
#include "core/imaging.h"
#include "os/linux/screenbackend_linux.h"
#include "support/fake_platform.h"
#include "support/testutil.h"
#include "support/xvfb_x11.h"

namespace {

constexpr int hdWidth = 1920, hdHeight = 1080;

void fillRect(Image& img, int x0, int y0, int w, int h, std::uint32_t rgb) {
    for (int y = y0; y < std::min(y0 + h, img.height); ++y)
        for (int x = x0; x < std::min(x0 + w, img.width); ++x) {
            std::uint8_t* px = img.row(y) + static_cast<std::size_t>(x) * 4;
            px[0] = static_cast<std::uint8_t>(rgb >> 16);
            px[1] = static_cast<std::uint8_t>(rgb >> 8);
            px[2] = static_cast<std::uint8_t>(rgb);
            px[3] = 255;
        }
}

// A desktop-like frame: a gradient wallpaper, a task bar, two windows with
// title bars and lines of "text". `variant` shifts the windows, so two
// variants differ the way a changed screen does.
Image desktopFrame(int width, int height, int variant = 0) {
    Image img(width, height);
    for (int y = 0; y < height; ++y)
        fillRect(img, 0, y, width, 1, 0x204060u + static_cast<std::uint32_t>(y * 64 / height) * 0x010101u);
    fillRect(img, 0, height - 40, width, 40, 0x303030);
    for (int w = 0; w < 2; ++w) {
        int x0 = width / 8 + w * width / 3 + variant * 37, y0 = height / 10 + w * height / 5 + variant * 23;
        int ww = width / 2, wh = height / 2;
        fillRect(img, x0, y0, ww, wh, 0xF8F8F8);
        fillRect(img, x0, y0, ww, 28, w ? 0x3F51B5 : 0x5A5A5A);
        for (int line = 0; line < wh / 18 - 3; ++line)
            for (int word = 0; word < 12; ++word) {
                int wx = x0 + 12 + word * (ww / 13), len = 20 + (line * 7 + word * 13 + variant) % 50;
                fillRect(img, wx, y0 + 44 + line * 18, len, 9, 0x202020);
            }
    }
    return img;
}

void registerSized(const char* name, void (*fn)(benchmark::State&, int, int), int w, int h) {
    std::string full = std::string(name) + "/" + std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(full.c_str(), fn, w, h)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_Downsample(benchmark::State& state, int w, int h) {
    Image frame = desktopFrame(w, h);
    Fingerprint fast = downsample(frame.view(), fingerprintSize, fingerprintSize);
    Fingerprint naive = downsampleNaive(frame.view(), fingerprintSize, fingerprintSize);
    if (std::memcmp(fast.data(), naive.data(), fast.size() * sizeof(float)) != 0) {
        state.SkipWithError("fingerprint differs from the reference");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(downsample(frame.view(), fingerprintSize, fingerprintSize));
}

void BM_DownsampleNaive(benchmark::State& state, int w, int h) {
    Image frame = desktopFrame(w, h);
    for (auto _ : state) benchmark::DoNotOptimize(downsampleNaive(frame.view(), fingerprintSize, fingerprintSize));
}

void BM_Downscale(benchmark::State& state, int w, int h) {
    Image frame = desktopFrame(w, h), scaled;
    for (auto _ : state) benchmark::DoNotOptimize(maybeDownscale(frame.view(), 0.5, scaled).pixels);
}

void BM_JpegEncode(benchmark::State& state, int w, int h) {
    Image frame = desktopFrame(w, h);
    JpegEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = encoder.encode(frame.view(), 50)->size();
    state.counters["jpeg_kb"] = static_cast<double>(bytes) / 1024;
}

// A line of /proc/self/status in megabytes: "VmRSS:" now, "VmHWM:" the peak.
double memoryMegabytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size()) / 1024;
    return 0;
}

void reportMemory(benchmark::State& state) {
    state.counters["rss_mb"] = memoryMegabytes("VmRSS:");
    state.counters["peak_rss_mb"] = memoryMegabytes("VmHWM:");
}

// A desktop of 30 windows in a cascade, one of them an excluded program.
std::vector<DesktopWindow> benchWindows(int w, int h) {
    std::vector<DesktopWindow> windows;
    for (int i = 0; i < 30; ++i)
        windows.push_back({{i * w / 40, i * h / 40, w / 2, h / 2}, "Dokument " + std::to_string(i) + " - Editor",
                           i == 12 ? "keepassxc" : "editor"});
    return windows;
}

// One monitor captured into one reused buffer, as the real back-end does.
// When `changing`, each capture repaints a 240 x 240 block (a window
// redrawing) near the top right, away from the excluded window whose black
// area would hide it, enough for every tick to count as changed; that
// repaint, about a hundredth of a frame, is the only capture cost inside the
// timing.
class BenchPlatform final : public FakePlatform {
public:
    BenchPlatform(int w, int h, bool changing) {
        FakeDisplay& display = addDisplay(desktopFrame(w, h));
        desktopWindows = benchWindows(w, h);
        window = {"Bericht.odt - Textverarbeitung", "soffice.bin"};
        if (changing)
            onCapture = [this, &frame = display.frame] {
                fillRect(frame, frame.width - 300, 60, 240, 240, (bright_ = !bright_) ? 0xF0F0F0 : 0x101010);
            };
    }

private:
    bool bright_ = false;
};

// Runs the loop's ticks back to back: every wait for the next tick ends one
// benchmark iteration, after two untimed ticks that set the reference.
class BenchClock final : public Clock {
public:
    BenchClock(benchmark::State& state, Chan<Signal>& quitCh) : state_(state), quitCh_(quitCh) {}
    Steady steadyNow() override { return now_; }
    TimePoint wallNow() override { return TimePoint{} + std::chrono::hours(24 * 365 * 50) + (now_ - Steady{}); }
    void waitUntil(Waiter&, std::uint64_t, Steady deadline) override {
        if (++waits_ > warmupTicks && !state_.KeepRunning()) {
            quitCh_.trySend({});
            return;
        }
        now_ = std::max(now_, deadline);
    }
    void sleepFor(std::chrono::milliseconds d) override { now_ += d; }

private:
    static constexpr int warmupTicks = 3;  // the start, then two ticks
    benchmark::State& state_;
    Chan<Signal>& quitCh_;
    Steady now_{};
    int waits_ = 0;
};

void runTicks(benchmark::State& state, Screen& screen) {
    testutil::TempDir dir;
    if (!openDB(dir.path().string())) {
        state.SkipWithError("database");
        return;
    }
    Chan<Signal> pauseCh, quitCh;
    Chan<Config> configCh;
    Config cfg;
    cfg.IdleTimeoutMinutes = 0;
    // Two exclusion rules besides the private-window check, as a user sets them.
    cfg.ExcludePrograms = {"keepassxc"};
    cfg.ExcludeTitles = {"Kontoauszug"};
    BenchClock clock(state, quitCh);
    // Plenty of room: the low-disk guard stays open.
    auto roomy = [](const std::string&) -> Result<DiskSpace> { return DiskSpace{100ULL << 30, 500ULL << 30}; };
    if (!recorder(pauseCh, quitCh, configCh, nullptr, cfg, screen, clock, roomy)) state.SkipWithError("recorder");
    reportMemory(state);
    closeDB();
}

void BM_TickUnchanged(benchmark::State& state, int w, int h) {
    BenchPlatform platform(w, h, false);
    runTicks(state, platform);
}
void BM_TickChanged(benchmark::State& state, int w, int h) {
    BenchPlatform platform(w, h, true);
    runTicks(state, platform);
}

// Uses $DISPLAY, or starts a private Xvfb of the given size when there is
// none. False (and the benchmark skipped) when neither works.
bool haveDisplay(benchmark::State& state, int w, int h, std::optional<XvfbServer>& server) {
    if (std::getenv("DISPLAY")) return true;
    auto started = XvfbServer::start(w, h);
    if (!started) {
        state.SkipWithError("kein Display und kein Xvfb");
        return false;
    }
    server = std::move(*started);
    server->exportDisplay();
    return true;
}

// The whole unchanged tick on a real screen, capture included; its memory
// counters show what recording one monitor keeps resident.
void BM_TickX11(benchmark::State& state, int w, int h) {
    std::optional<XvfbServer> server;
    if (!haveDisplay(state, w, h, server)) return;
    auto screen = makeX11Backend();
    runTicks(state, *screen);
    if (server) unsetenv("DISPLAY");
}

void BM_CaptureX11(benchmark::State& state, int w, int h) {
    std::optional<XvfbServer> server;
    if (!haveDisplay(state, w, h, server)) return;
    ScreenRect rect{0, 0, w, h};
    std::size_t bytes = 0;
    auto screen = makeX11Backend();
    for (auto _ : state) {
        auto frame = screen->capture(0, rect);
        if (!frame) {
            state.SkipWithError(frame.error().msg.c_str());
            break;
        }
        bytes = frame->stride * static_cast<std::size_t>(frame->height);
    }
    state.counters["frame_mb"] = static_cast<double>(bytes) / (1024 * 1024);
    if (server) unsetenv("DISPLAY");
}

const bool registered = [] {
    registerSized("BM_Downsample", BM_Downsample, hdWidth, hdHeight);
    registerSized("BM_Downsample", BM_Downsample, 3840, 2160);
    registerSized("BM_DownsampleNaive", BM_DownsampleNaive, hdWidth, hdHeight);
    benchmark::RegisterBenchmark("BM_Downscale/1920x1080/0.5", BM_Downscale, hdWidth, hdHeight)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    registerSized("BM_JpegEncode", BM_JpegEncode, hdWidth, hdHeight);
    registerSized("BM_TickUnchanged", BM_TickUnchanged, hdWidth, hdHeight);
    registerSized("BM_TickChanged", BM_TickChanged, hdWidth, hdHeight);
    registerSized("BM_CaptureX11", BM_CaptureX11, hdWidth, hdHeight);
    registerSized("BM_TickX11", BM_TickX11, hdWidth, hdHeight);
    return true;
}();

}  // namespace
