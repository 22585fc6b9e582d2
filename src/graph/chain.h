#pragma once
// How far one originating event's work has gone: the edges of one chain since its last real wait, and
// the node runs of all its chains together, so that a graph that fans out in a cycle stays bounded.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvane::graph {

// An execution chain without a real wait stops after this many edges.
inline constexpr std::uint32_t kHopLimit = 256;
// The node runs one originating event may start, over all its chains and delays.
inline constexpr std::uint32_t kRunBudget = 10'000;

class RunBudget {
 public:
  explicit RunBudget(std::uint32_t runs = kRunBudget) : limit_(runs) {}
  RunBudget(const RunBudget&) = delete;
  RunBudget& operator=(const RunBudget&) = delete;
  // Prints how often the hop limit was reached after its first line.
  ~RunBudget();

  // Takes one run; false once the budget is spent.
  bool draw();
  // Whether the budget is spent; the first time it stops work it prints one line.
  bool stops_work();
  // The first chain that reaches the limit prints its line; later ones are only counted.
  void hop_limit_reached(const std::string& instance_id, const std::string& node_id);

 private:
  const std::uint32_t limit_;
  std::atomic<std::uint32_t> used_{0};
  std::atomic<std::uint32_t> hop_limits_{0};
  std::atomic<bool> told_spent_{false};
};

struct Chain {
  std::uint32_t hops = 0;
  std::shared_ptr<RunBudget> budget = std::make_shared<RunBudget>();

  // The chain one edge further on.
  Chain next() const { return {hops + 1, budget}; }
  // False (after the budget's line) when the chain may not go on from this node.
  bool may_go_on(const std::string& instance_id, const std::string& node_id) const;
};

}  // namespace kelvane::graph
