#include <benchmark/benchmark.h>

#include "core/logview.h"
#include "ui/gui.h"
#include "ui/render.h"
#include "views/mainwindow.h"

namespace {

constexpr ui::Point windowSize{1200, 760};

// The shell on the log view with `entries` log entries, ready to draw frames.
struct ShellOnLog {
    explicit ShellOnLog(int entries) {
        logClear();
        for (int i = 0; i < entries; ++i) logAdd("Gespeichert: Fenster %d - programm.exe", i);
        st.activeView = viewLogs;
        gui = std::move(*ui::Gui::create(1));
    }
    ~ShellOnLog() { logClear(); }
    ImDrawData* frame() {
        return gui->frame(windowSize, ui::Clock::now(), [&](ui::Context& ctx) { drawMainWindow(theme, st, ctx); });
    }

    ui::Theme theme;
    mainWindowState st;
    std::unique_ptr<ui::Gui> gui;
};

}  // namespace

// Layout of one frame: the log copied under its lock, the visible rows laid
// out, the ops resolved and handed to the GUI library as draw lists.
static void BM_LayoutShellLog(benchmark::State& state) {
    ShellOnLog shell(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(shell.frame());
}
BENCHMARK(BM_LayoutShellLog)->Arg(1000)->Unit(benchmark::kMillisecond);

// The whole frame: layout plus software rendering at 1200 x 760.
static void BM_FrameShellLog(benchmark::State& state) {
    ShellOnLog shell(int(state.range(0)));
    auto target = ui::Offscreen::create(windowSize);
    if (!target) {
        state.SkipWithError(target.error().msg.c_str());
        return;
    }
    for (auto _ : state) {
        ImDrawData* data = shell.frame();
        benchmark::DoNotOptimize(target->draw(*shell.gui, data, ui::rgba(0xffffffff)));
    }
}
BENCHMARK(BM_FrameShellLog)->Arg(1000)->Unit(benchmark::kMillisecond);
