// Settings reads sit on hot paths (every processed document consults a few
// keys), so their cost is tracked here. Run build/bench/PlatformBench.
#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"

#include <benchmark/benchmark.h>

static void settingsBoolRead(benchmark::State& state) {
    testsupport::TempHome home;
    platform::SettingsStore store(home.root() / "defaults.json");
    store.set("showOcrRectsKey", false);
    for (auto _ : state) benchmark::DoNotOptimize(store.boolValue("showOcrRectsKey", true));
}
BENCHMARK(settingsBoolRead);

BENCHMARK_MAIN();
