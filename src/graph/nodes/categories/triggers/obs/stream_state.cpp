/*
 * Passes a stream state change on only when it fits the node's optional target state. The current
 * state, the previous state and the connection flag are read from the node data and logged. The
 * previous state plays no part in the decision, and both outcomes are announced.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class ObsStreamStateTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto state = text_or(n, "streamState", "Unknown");
    const auto last_state = text_or(n, "lastState");
    const auto target = text_or(n, "targetStreamState");
    log::out("[ObsStreamStateTriggerNode] Stream state trigger executed: {} (state: {}, connected: {})",
             log::escape(n.label()), log::escape(state), bool_text(flag_or(n, "isConnected")));
    if (!last_state.empty()) log::out("  Last state: {}", log::escape(last_state));
    // The match is exact and case-sensitive, so a target of "live" against a state of "Live"
    // stops. An empty target passes every state, including the "Unknown" default used when
    // streamState is absent.
    if (!name_filter_passes("Stream state", state, target, "No stream state filter - triggering on any state change",
                            "triggering"))
      co_return announce(ctx, NodeExecutionResult::Stop());
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_stream_state_trigger() { return std::make_shared<ObsStreamStateTriggerNode>(); }

}  // namespace kelvane::graph::kinds
