// One poll cycle's worth of answers (the Time column is one tick): 100 watched parameters, each answered
// once, half of them moved far enough to be announced (and, with Arg 1, sent into a running graph
// processor), half within the noise.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <vector>

#include "bench_app.h"
#include "graph/executor.h"
#include "graph/parameter_monitor.h"
#include "graph/slots.h"

namespace {

using namespace kelvane;

void BM_ParameterReportTick(benchmark::State& state) {
  constexpr int kParameters = 100;
  static bench::SerialisingApp app;  // the processor's loop task may outlive the benchmark by a moment
  static bool ready = false;
  if (!ready) {
    app.registry.manage(std::make_shared<graph::GraphProcessorSlot>());
    ready = true;
  }
  const bool with_processor = state.range(0) != 0;
  if (with_processor) {
    auto [p, rx] = graph::GraphProcessor::create(app);
    rt::spawn(graph::GraphProcessor::run(p, std::move(rx)));
    auto g = app.registry.get<graph::GraphProcessorSlot>().lock();
    **g = std::make_shared<graph::GraphProcessor>(p);
  }
  graph::ParameterMonitor monitor(app);
  std::vector<std::string> names;
  for (int i = 0; i < kParameters; ++i) {
    names.push_back(fmt::format("KLVN_Param_{}", i));
    (void)monitor.add_parameter(names.back());
  }
  std::size_t tick = 0;
  for (auto _ : state) {
    ++tick;
    for (int i = 0; i < kParameters; ++i) {
      // Even names jump by 0.1 each tick; odd names creep by 0.0001, below the change threshold.
      double v = (i % 2 == 0) ? static_cast<double>(tick % 10) * 0.1 : static_cast<double>(tick % 10) * 0.0001;
      auto r = monitor.handle_parameter_response({names[i], v, 0.0, 1.0, 0.0});
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["reports_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kParameters, benchmark::Counter::kIsRate);
  if (with_processor) {
    auto g = app.registry.get<graph::GraphProcessorSlot>().lock();
    (***g)->deactivate();
    (*g)->reset();
  }
}
BENCHMARK(BM_ParameterReportTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
