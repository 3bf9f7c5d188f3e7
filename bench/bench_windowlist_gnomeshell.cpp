// Listing the windows through our GNOME Shell extension, as every tick does
// on GNOME while any exclusion is on: the shell-ownership check and the
// list, each a round trip on the session bus.
#include <benchmark/benchmark.h>

#include <string>

#include "os/linux/gnomeshell_linux.h"
#include "support/sessionbus_linux.h"
#include "support/testutil.h"
#include "support/waylandstack_wayland.h"

namespace {

using namespace std::chrono_literals;

// Headless GNOME Shell with `count` terminal windows.
void BM_WindowListGnomeShell(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto stack = WaylandStack::start(WaylandStack::Desktop::GnomeShell);
    if (!stack) {
        state.SkipWithError(stack.error().msg.c_str());
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!(*stack)->spawn({"foot", "--title", "Fenster " + std::to_string(i), "sleep", "600"})) {
            state.SkipWithError("foot startet nicht");
            return;
        }
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", (*stack)->busAddress().c_str());
    auto shell = GnomeShellWindows::connect();
    const bool ready = shell && testutil::waitFor(
                                    [&] {
                                        auto listed = shell->list();
                                        return listed && listed->size() == count;
                                    },
                                    30s);
    if (!ready) {
        state.SkipWithError("Fenster nicht alle gelistet");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(shownShellWindows(*shell, *shell->list()));
}

BENCHMARK(BM_WindowListGnomeShell)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
