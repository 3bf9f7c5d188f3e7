#include <benchmark/benchmark.h>

#include "base/chan.h"

// Cost of one signal through a capacity-1 queue with a waiter attached, as
// the tray dispatcher and the capture loop use them.
static void BM_ChanSignal(benchmark::State& state) {
    Chan<Signal> ch;
    Waiter w;
    WaiterLink link(ch, w);
    for (auto _ : state) {
        ch.trySend(Signal{});
        benchmark::DoNotOptimize(ch.tryRecv());
    }
}
BENCHMARK(BM_ChanSignal);
