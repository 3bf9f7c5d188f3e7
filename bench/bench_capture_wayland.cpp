// Copying the newest frame out of a running portal screen cast, on the
// headless sway desktop the tests use, with the age of each copied frame.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "os/wayland/pipewire_wayland.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"

using namespace std::chrono_literals;

namespace {

constexpr auto firstFrameWait = 3s;

void BM_CaptureWayland(benchmark::State& state) {
    auto stack = WaylandStack::start();
    if (!stack) {
        state.SkipWithError(stack.error().msg.c_str());
        return;
    }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (*stack)->busAddress().c_str());
    ScopedEnv display("WAYLAND_DISPLAY", (*stack)->waylandDisplay().c_str());
    // A clock in a terminal changes the screen ten times a second; the
    // stream passes on at most one frame a second.
    if (!(*stack)->spawn({"foot", "sh", "-c", "while :; do date +%T.%N; sleep 0.1; done"})) {
        state.SkipWithError("foot startet nicht");
        return;
    }
    testutil::TempDir stateDir;
    auto cast = openScreenCast(stateDir.file("screencast_token"));
    std::vector<std::uint8_t> buffer;
    if (!cast || cast->session->streams().size() != 1 || !cast->frames->copyNewest(0, buffer, firstFrameWait)) {
        state.SkipWithError("keine bildschirmfreigabe");
        return;
    }
    double ageSum = 0, ageMax = 0;
    for (auto _ : state) {
        auto copy = cast->frames->copyNewest(0, buffer, firstFrameWait);
        if (!copy) {
            state.SkipWithError(copy.error().msg.c_str());
            break;
        }
        benchmark::DoNotOptimize(copy->view.pixels);
        const std::chrono::duration<double, std::milli> age = std::chrono::steady_clock::now() - copy->arrived;
        ageSum += age.count();
        ageMax = std::max(ageMax, age.count());
    }
    state.counters["frame_age_ms"] = benchmark::Counter(ageSum, benchmark::Counter::kAvgIterations);
    state.counters["frame_age_max_ms"] = ageMax;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_CaptureWayland/1920x1080", BM_CaptureWayland)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
