/*
 * Runs an OBS audio-state trigger from values in the node's data: input name, optional UUID, muted
 * flag, optional target input and triggerOn. The input-name filter is checked first, then the mute
 * condition. Every outcome goes through the two-argument announce, with Stop when either test
 * fails and Continue when both pass.
 */
#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/triggers/trigger_reads.h"

namespace kelvane::graph::kinds {
namespace {

class ObsAudioStateTriggerNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto& n = ctx.node;
    const auto input = text_or(n, "inputName", "Unknown");
    const auto uuid = text_or(n, "inputUuid");
    const bool muted = flag_or(n, "muted");
    const auto target = text_or(n, "targetInputName");
    const auto trigger_on = text_or(n, "triggerOn", "Toggle");
    log::out("[ObsAudioStateTriggerNode] Audio state trigger executed: {} (input: {}, muted: {})",
             log::escape(n.label()), log::escape(input), bool_text(muted));
    if (!uuid.empty()) log::out("  Input UUID: {}", log::escape(uuid));
    if (!name_filter_passes("Input", input, target, "No input filter - checking trigger condition",
                            "checking trigger condition"))
      co_return announce(ctx, NodeExecutionResult::Stop());
    // Only "Muted" and "Unmuted" restrict the result: "Muted" fails when muted is false, and
    // "Unmuted" fails when it is true. "Toggle" or any other text passes in both states.
    const bool met = !(trigger_on == "Muted" && !muted) && !(trigger_on == "Unmuted" && muted);
    if (!met) {
      log::out("  Trigger condition not met for '{}' - not triggering", log::escape(trigger_on));
      co_return announce(ctx, NodeExecutionResult::Stop());
    }
    log::out("  Trigger condition '{}' met - triggering", log::escape(trigger_on));
    co_return announce(ctx, NodeExecutionResult::Continue());
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_audio_state_trigger() { return std::make_shared<ObsAudioStateTriggerNode>(); }

}  // namespace kelvane::graph::kinds
