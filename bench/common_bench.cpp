// Channel send-to-receive throughput and latency; reading a 200-node graph instance record; the strict
// reader (the bridge's) on a message of many small objects, whose time must grow with its size alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/channel.h"
#include "common/record.h"
#include "common/strict_record.h"

using namespace kelvane;

namespace {

rt::Task<void> drain(rt::Receiver<std::int64_t>& rx, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) co_await rx.recv();
}

void BM_ChannelThroughput(benchmark::State& state) {
  const std::size_t n = 100'000;
  for (auto _ : state) {
    auto [tx, rx] = rt::channel<std::int64_t>();
    std::thread producer([tx = tx, n] {
      for (std::size_t i = 0; i < n; ++i) (void)tx.send(static_cast<std::int64_t>(i));
    });
    rt::block_on(drain(rx, n));
    producer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ChannelThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

rt::Task<std::vector<std::int64_t>> latencies(rt::Receiver<std::int64_t>& rx, std::size_t n) {
  std::vector<std::int64_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto sent = co_await rx.recv();
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    out.push_back(now - *sent);
  }
  co_return out;
}

// One value at a time into a waiting receiver: the wake-up path the graph loop sees.
void BM_ChannelLatency(benchmark::State& state) {
  const std::size_t n = 2'000;
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    auto [tx, rx] = rt::channel<std::int64_t>();
    std::thread producer([tx = tx, n] {
      for (std::size_t i = 0; i < n; ++i) {
        (void)tx.send(std::chrono::steady_clock::now().time_since_epoch().count());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    auto l = rt::block_on(latencies(rx, n));
    producer.join();
    all.insert(all.end(), l.begin(), l.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["median_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
}
BENCHMARK(BM_ChannelLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The shape of a graph instance as the page sends it.
struct Position {
  double x = 0, y = 0;
  static constexpr auto kelvane_record() {
    return rec::record("Position", rec::field("x", &Position::x), rec::field("y", &Position::y));
  }
};
struct Node {
  std::string id, type;
  Json data;
  Position position;
  static constexpr auto kelvane_record() {
    return rec::record("GraphNode", rec::field("id", &Node::id), rec::field("type", &Node::type),
                       rec::field("data", &Node::data), rec::field("position", &Node::position));
  }
};
struct Edge {
  std::string id, source, target;
  std::optional<std::string> source_handle, target_handle;
  static constexpr auto kelvane_record() {
    return rec::record("GraphEdge", rec::field("id", &Edge::id), rec::field("source", &Edge::source),
                       rec::field("target", &Edge::target), rec::field("source_handle", &Edge::source_handle),
                       rec::field("target_handle", &Edge::target_handle));
  }
};
struct Instance {
  std::string id, name;
  std::uint64_t last_modified = 0;
  bool is_active = false;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  static constexpr auto kelvane_record() {
    return rec::record("GraphInstance", rec::field("id", &Instance::id), rec::field("name", &Instance::name),
                       rec::field("last_modified", &Instance::last_modified),
                       rec::field("is_active", &Instance::is_active), rec::field("nodes", &Instance::nodes),
                       rec::field("edges", &Instance::edges));
  }
};

std::string instance_text(int nodes) {
  Json inst = {{"id", "c0a8f3e2-1111-4222-8333-444455556666"}, {"name", "Stream alerts"},
               {"last_modified", 1734000000000ull}, {"is_active", true}};
  Json ns = Json::array(), es = Json::array();
  for (int i = 0; i < nodes; ++i) {
    ns.push_back({{"id", "node-" + std::to_string(i)},
                  {"type", i % 2 ? "twitch-chat-trigger" : "mox-hotkey-action"},
                  {"data", {{"label", "Node " + std::to_string(i)}, {"pattern", "!hello"}, {"triggerCount", i}}},
                  {"position", {{"x", i * 10.5}, {"y", i * 3.25}}}});
    if (i) es.push_back({{"id", "e" + std::to_string(i)}, {"source", "node-" + std::to_string(i - 1)},
                         {"target", "node-" + std::to_string(i)}, {"source_handle", nullptr}});
  }
  inst["nodes"] = ns;
  inst["edges"] = es;
  return inst.dump();
}

void BM_ReadGraphInstance200(benchmark::State& state) {
  const std::string text = instance_text(200);
  for (auto _ : state) {
    auto r = rec::read_text<Instance>(text);
    benchmark::DoNotOptimize(r);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadGraphInstance200)->Unit(benchmark::kMicrosecond);

// An array of n empty objects, up to a whole 4 MiB bridge message.
void BM_StrictReadSmallObjects(benchmark::State& state) {
  std::string text = "[";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += i ? ",{}" : "{}";
  text += "]";
  for (auto _ : state) {
    auto r = rec::strict::parse_marking_repeats(text);
    benchmark::DoNotOptimize(r);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReadSmallObjects)->Arg(80'000)->Arg(1'300'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
