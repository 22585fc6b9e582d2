// The graph engine under load: event-loop throughput over an instance of 50 trigger nodes, the spread
// of one execution to 100 targets, how soon a flood through a hub of 9 999 nodes is stopped, and the
// cost of a nodes update with its registry refresh.
// Log lines are formatted as usual but dropped, so the terminal does not time the engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "graph/executor.h"
#include "graph/slots.h"
#include "shell/app_handle.h"

namespace {

using namespace kelvane;
using namespace kelvane::graph;

class QuietApp : public AppHandle {
 public:
  QuietApp() { registry_.manage(std::make_shared<WindowsFocusMonitorSlot>()); }
  Result<void> emit_json(std::string_view, const OJson&) override { return {}; }
  StateRegistry& states() override { return registry_; }

 private:
  StateRegistry registry_;
};

// Counts finished executions; a waiter learns when a goal is reached.
struct Counter {
  std::atomic<std::int64_t> n{0};
  std::atomic<std::int64_t> goal{-1};
  std::mutex mutex;
  std::condition_variable reached;

  void add() {
    if (++n == goal.load()) {
      std::lock_guard lk(mutex);
      reached.notify_all();
    }
  }
  // Waits until `total` executions have finished; false after 60 s.
  bool wait_for(std::int64_t total) {
    std::unique_lock lk(mutex);
    return reached.wait_for(lk, std::chrono::seconds(60), [&] { return n.load() >= total; });
  }
};

class CountingKind : public NodeExecutor {
 public:
  CountingKind(std::shared_ptr<Counter> counter, bool propagate) : counter_(std::move(counter)), propagate_(propagate) {}
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext&) override {
    counter_->add();
    co_return propagate_ ? NodeExecutionResult::Continue() : NodeExecutionResult::Stop();
  }

 private:
  std::shared_ptr<Counter> counter_;
  bool propagate_;
};

GraphNode make_node(std::string id, std::string type) {
  GraphNode n;
  n.id = std::move(id);
  n.type = std::move(type);
  n.data = Json{{"label", n.id}};
  return n;
}

struct Engine {
  QuietApp app;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::optional<GraphProcessor> processor;

  Engine() {
    log::set_sink([](log::Stream, std::string_view) {});
    ProcessorOptions options;
    auto c = counter;
    options.register_kinds = [c](NodeRegistry& reg) {
      reg.register_kind("bench-trigger", std::make_shared<CountingKind>(c, false));
      reg.register_kind("bench-source", std::make_shared<CountingKind>(c, true));
    };
    auto [p, rx] = GraphProcessor::create(app, std::move(options));
    processor = p;
    rt::spawn(GraphProcessor::run(std::move(p), std::move(rx)));
    while (!processor->is_active()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Engine() {
    processor->deactivate();
    log::set_sink(nullptr);
  }
  void set_instance(GraphInstance instance) { (void)processor->update_single_instance(std::move(instance)); }
};

GraphInstance instance_of(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges = {}) {
  GraphInstance inst;
  inst.id = "i1";
  inst.name = "Bench";
  inst.is_active = true;
  inst.nodes = std::move(nodes);
  inst.edges = std::move(edges);
  return inst;
}

// 10 000 trigger events, each naming one of 50 trigger nodes, queued at once; timed until the last ran.
void BM_EventLoopThroughput(benchmark::State& state) {
  const int events = 10'000, nodes = 50;
  Engine engine;
  std::vector<GraphNode> list;
  for (int i = 0; i < nodes; ++i) list.push_back(make_node("t" + std::to_string(i), "bench-trigger"));
  engine.set_instance(instance_of(std::move(list)));
  for (auto _ : state) {
    auto base = engine.counter->n.load();
    engine.counter->goal = base + events;
    for (int i = 0; i < events; ++i)
      (void)engine.processor->send_trigger_node_event("i1", "t" + std::to_string(i % nodes));
    if (!engine.counter->wait_for(base + events)) state.SkipWithError("events were not all handled");
  }
  state.SetItemsProcessed(state.iterations() * events);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventLoopThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One source whose edges lead to 100 targets: from the trigger event until every target has run.
void BM_PropagationFanOut100(benchmark::State& state) {
  const int targets = 100;
  Engine engine;
  std::vector<GraphNode> list{make_node("src", "bench-source")};
  std::vector<GraphEdge> edges;
  for (int i = 0; i < targets; ++i) {
    list.push_back(make_node("t" + std::to_string(i), "bench-trigger"));
    edges.push_back(GraphEdge{"e" + std::to_string(i), "src", "t" + std::to_string(i), std::nullopt, std::nullopt});
  }
  engine.set_instance(instance_of(std::move(list), std::move(edges)));
  for (auto _ : state) {
    auto base = engine.counter->n.load();
    engine.counter->goal = base + targets + 1;
    (void)engine.processor->send_trigger_node_event("i1", "src");
    if (!engine.counter->wait_for(base + targets + 1)) state.SkipWithError("fan-out did not finish");
  }
  state.counters["targets"] = targets;
}
BENCHMARK(BM_PropagationFanOut100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A hub with edges to 9 999 nodes and one edge back from each, every node going on: one trigger floods
// the graph, which never waits. Timed from the trigger until the budget's stop line (`stop_ms`) and
// until the last queued execution of the event has had its turn (`settled_ms`, the iteration's time).
void BM_HubFlood9999(benchmark::State& state) {
  const int leaves = 9'999;
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  Engine engine;
  log::set_sink([&](log::Stream, std::string_view line) {
    if (line.find("stopping propagation") == std::string_view::npos) return;
    std::lock_guard lk(mutex);
    stopped = true;
    stopped_cv.notify_all();
  });
  std::vector<GraphNode> list{make_node("hub", "bench-source")};
  std::vector<GraphEdge> edges;
  for (int i = 0; i < leaves; ++i) {
    const auto leaf = "n" + std::to_string(i);
    list.push_back(make_node(leaf, "bench-source"));
    edges.push_back(GraphEdge{"out" + std::to_string(i), "hub", leaf, std::nullopt, std::nullopt});
    edges.push_back(GraphEdge{"back" + std::to_string(i), leaf, "hub", std::nullopt, std::nullopt});
  }
  engine.set_instance(instance_of(std::move(list), std::move(edges)));
  double stop_ms = 0, worst_stop_ms = 0, settled_ms = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    {
      std::lock_guard lk(mutex);
      stopped = false;
    }
    const auto base = engine.counter->n.load();
    const auto t0 = std::chrono::steady_clock::now();
    (void)engine.processor->send_trigger_node_event("i1", "hub");
    {
      std::unique_lock lk(mutex);
      if (!stopped_cv.wait_for(lk, std::chrono::seconds(120), [&] { return stopped; })) {
        state.SkipWithError("the flood was not stopped");
        break;
      }
    }
    const double stop = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Twice: an execution that took its last step as the stop came may queue one more.
    rt::block_on(engine.processor->settle());
    rt::block_on(engine.processor->settle());
    const double settled = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    stop_ms += stop;
    worst_stop_ms = std::max(worst_stop_ms, stop);
    settled_ms += settled;
    runs += engine.counter->n.load() - base;
  }
  const auto n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["stop_ms"] = stop_ms / n;
  state.counters["worst_stop_ms"] = worst_stop_ms;
  state.counters["settled_ms"] = settled_ms / n;
  state.counters["runs"] = static_cast<double>(runs) / n;
}
BENCHMARK(BM_HubFlood9999)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A nodes update of a 200-node instance as the page sends it: the list replaced, the clean-up and the
// monitoring sync started, and the built-in registry refreshed.
void BM_NodesUpdate200(benchmark::State& state) {
  QuietApp app;
  log::set_sink([](log::Stream, std::string_view) {});
  auto [processor, rx] = GraphProcessor::create(app);
  std::vector<GraphNode> list;
  for (int i = 0; i < 200; ++i)
    list.push_back(make_node("n" + std::to_string(i), i % 2 ? "keyboard-trigger" : "delay"));
  (void)processor.update_instance_nodes("i1", list);
  for (auto _ : state) {
    auto r = processor.update_instance_nodes("i1", list);
    benchmark::DoNotOptimize(r);
  }
  state.counters["registry_kinds"] = static_cast<double>((*processor.node_registry()->lock())->size());
  processor.deactivate();
  log::set_sink(nullptr);
}
BENCHMARK(BM_NodesUpdate200)->Unit(benchmark::kMicrosecond);

// The registry refresh alone: every built-in kind dropped and registered again under one lock.
void BM_RegistryRefresh(benchmark::State& state) {
  QuietApp app;
  log::set_sink([](log::Stream, std::string_view) {});
  auto [processor, rx] = GraphProcessor::create(app);
  for (auto _ : state) refresh(processor.node_registry());
  state.counters["registry_kinds"] = static_cast<double>((*processor.node_registry()->lock())->size());
  log::set_sink(nullptr);
}
BENCHMARK(BM_RegistryRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
