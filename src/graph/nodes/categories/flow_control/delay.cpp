// Holds propagation back: answers Stop at once and starts the node's successors from a task of its own
// once the time has passed, through the engine's channel. Only a wait of at least the interval floor
// starts the successors on a fresh hop count; a shorter one is no brake on a cycle. The event's work
// budget goes on either way; only a real wait lets time refill it, so a loop through a delay runs as
// long as its steps come no faster than the refill.
//
// The wait ends early, without starting anything, when the processor is deactivated, when the event's
// work was stopped, or when the node or its instance has gone from the graph. It is taken in slices so
// that a removed node's wait does not linger, and counted down in whole milliseconds so that no
// `delayMs` can overflow a deadline.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::uint64_t kDefaultDelayMs = 1000;
constexpr std::uint64_t kSliceMs = 1000;

// Whether the node is still part of the graph it was started in (active or not).
bool still_in_graph(const NodeExecutionContext& ctx) {
  if (!ctx.instances) return false;
  auto g = ctx.instances->lock();
  if (!g) return false;
  const auto* n = (*g)->node(ctx.instance_id, ctx.node.id);
  return n && n->type == ctx.node.type;
}

rt::Task<void> wait_and_propagate(NodeExecutionContext ctx, std::uint64_t delay_ms) {
  const std::string label = log::escape(ctx.node.label());
  std::uint64_t remaining = delay_ms;
  while (remaining > 0) {
    if (ctx.stopped.is_cancelled() || ctx.chain.budget->stops_work() || !still_in_graph(ctx)) {
      log::out("[DelayNode] Delay cancelled for: {}", label);
      co_return;
    }
    const std::uint64_t step = std::min(remaining, kSliceMs);
    const auto started = steady_clock::now();
    auto woke = co_await (rt::sleep(milliseconds(step)) || ctx.stopped.cancelled());
    if (woke.index() == 1) {
      log::out("[DelayNode] Delay cancelled for: {}", label);
      co_return;
    }
    auto slept = std::chrono::duration_cast<milliseconds>(steady_clock::now() - started).count();
    remaining -= std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(std::max<std::int64_t>(slept, 0)));
  }
  if (ctx.stopped.is_cancelled() || !still_in_graph(ctx)) {
    log::out("[DelayNode] Delay cancelled for: {}", label);
    co_return;
  }
  log::out("[DelayNode] Delay completed for: {} - propagating", label);
  if (delay_ms >= static_cast<std::uint64_t>(rt::kMinInterval.count())) {
    ctx.chain.hops = 0;
    ctx.chain.budget->waited();
  }
  if (auto r = trigger_connected_nodes(ctx); !r)
    log::out("[DelayNode] Failed to trigger connected nodes after delay: {}", log::escape(r.error()));
}

class DelayNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const std::uint64_t delay_ms = ctx.node.get_u64("delayMs").value_or(kDefaultDelayMs);
    log::out("[DelayNode] Starting {}ms delay for: {}", delay_ms, log::escape(ctx.node.label()));
    rt::spawn(wait_and_propagate(ctx, delay_ms));
    co_return NodeExecutionResult::Stop();
  }
  bool logs_execution() const override { return false; }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_delay() { return std::make_shared<DelayNode>(); }

}  // namespace kelvane::graph::kinds
