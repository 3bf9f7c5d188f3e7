// The views' loads and whole frames: statistics, settings and the like.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/db.h"
#include "ui/gui.h"
#include "ui/render.h"
#include "views/mainwindow.h"
#include "views/stats.h"
#include "yearstore.h"

namespace {

constexpr int kPrograms = 40;
constexpr ui::Point windowSize{1200, 760};

// The window on one view, drawn and rendered in software like a real frame.
struct ShellOnView {
    explicit ShellOnView(viewID view) {
        st.activeView = view;
        gui = std::move(*ui::Gui::create(1));
    }
    void frame() {
        ImDrawData* data =
            gui->frame(windowSize, ui::Clock::now(), [&](ui::Context& ctx) { drawMainWindow(theme, st, ctx); });
        benchmark::DoNotOptimize(target->draw(*gui, data, ui::rgba(0xffffffff)));
    }

    ui::Theme theme;
    mainWindowState st;
    std::unique_ptr<ui::Gui> gui;
    std::optional<ui::Offscreen> target = ui::Offscreen::create(windowSize).value();
};

}  // namespace

// What the view's period buttons run over a year of recording
// (yearstore.h): "Heute", "Woche" and "Gesamt".
static void BM_StatsLoad(benchmark::State& state) {
    yearbench::yearStoreOf(state.range(0));
    statsState st;
    st.period = int(state.range(1));
    for (auto _ : state) {
        st.load();
        if (!st.loadErr.empty() || st.data.empty()) state.SkipWithError("unexpected result");
    }
    state.counters["programs"] = double(st.data.size());
}
BENCHMARK(BM_StatsLoad)
    ->ArgNames({"rows", "period"})
    ->ArgsProduct({{100'000, 1'000'000}, {periodToday, periodWeek, periodAll}})
    ->Unit(benchmark::kMillisecond);

static void BM_FrameStats(benchmark::State& state) {
    ShellOnView shell(viewStats);
    for (int i = 0; i < kPrograms; ++i)
        shell.st.stats.data.push_back({"programm" + std::to_string(i) + ".exe", 5000 - 100 * i});
    for (auto _ : state) shell.frame();
}
BENCHMARK(BM_FrameStats)->Unit(benchmark::kMillisecond);

static void BM_FrameSettings(benchmark::State& state) {
    ShellOnView shell(viewSettings);
    shell.st.settings = newSettingsState();
    for (auto _ : state) shell.frame();
}
BENCHMARK(BM_FrameSettings)->Unit(benchmark::kMillisecond);
