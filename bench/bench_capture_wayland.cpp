// Copying the newest frame out of a running portal screen cast, on the
// headless sway desktop the tests use.
#include <benchmark/benchmark.h>

#include "screenbackend_linux.h"
#include "support/sessionbus.h"
#include "support/testutil.h"
#include "support/waylandstack.h"

namespace {

void BM_CaptureWayland(benchmark::State& state) {
    auto stack = WaylandStack::start();
    if (!stack) {
        state.SkipWithError(stack.error().msg.c_str());
        return;
    }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (*stack)->busAddress().c_str());
    ScopedEnv display("WAYLAND_DISPLAY", (*stack)->waylandDisplay().c_str());
    testutil::TempDir stateDir;
    auto backend = makeWaylandBackend(stateDir.path().string());
    const ScreenRect screen{0, 0, 1920, 1080};
    // wlroots sends the first frame once the screen changes.
    if (backend->displayCount() != 1 || !(*stack)->spawn({"foot", "sleep", "600"}) || !backend->capture(0, screen)) {
        state.SkipWithError("keine bildschirmfreigabe");
        return;
    }
    for (auto _ : state) {
        auto frame = backend->capture(0, screen);
        if (!frame) {
            state.SkipWithError(frame.error().msg.c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_CaptureWayland/1920x1080", BM_CaptureWayland)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
