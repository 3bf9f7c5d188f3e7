// Listing the desktop's windows on X11, as every tick does (for the
// recorder's own window and the exclusions).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "os/linux/screenbackend_linux.h"
#include "support/testutil.h"
#include "support/xclient_x11.h"
#include "support/xvfb_x11.h"

namespace {

// The X11 back-end; every instance shares the process's one connection.
Screen& x11() {
    static const std::unique_ptr<Screen> screen = makeX11Backend();
    return *screen;
}

using namespace std::chrono_literals;

// A private Xvfb with openbox and `count` managed windows in a cascade.
void BM_WindowList(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto server = XvfbServer::start(1920, 1080);
    if (!server || !server->startWindowManager()) {
        state.SkipWithError("kein Xvfb mit Fenstermanager");
        return;
    }
    server->exportDisplay();
    XTestClient client(server->display());
    for (int i = 0; i < count; ++i)
        client.openManagedWindow(20 * i, 15 * i, 800, 600, 0x404040u + static_cast<std::uint32_t>(i),
                                 "Fenster " + std::to_string(i) + " - Editor");
    bool ready = testutil::waitFor(
        [&] {
            auto listed = x11().windows();
            return listed && static_cast<int>(listed->size()) == count;
        },
        30s);
    if (!ready) {
        state.SkipWithError("Fenster nicht alle gelistet");
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(x11().windows());
    }
    unsetenv("DISPLAY");
}

BENCHMARK(BM_WindowList)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
