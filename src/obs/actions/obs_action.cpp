/*
 * Helpers shared by the OBS action nodes, plus registration of their seven kinds. data_text reads
 * a node setting, obs_action_failed logs and fails, and obs_action_done emits the trigger before
 * answering Continue. with_obs_action_kinds chains that registration onto a processor's existing
 * kinds.
 */
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {

Result<NodeExecutionResult> obs_action_done(const NodeExecutionContext& ctx) {
  // If the emission fails, its error becomes the node's result and Continue is never returned.
  if (auto r = emit_node_triggered(ctx); !r) return fail(r.error());
  return NodeExecutionResult::Continue();
}

std::string data_text(const GraphNode& node, std::string_view key, std::string_view fallback) {
  auto value = node.get_string(key);
  return value ? *value : std::string(fallback);
}

Result<NodeExecutionResult> obs_action_failed(std::string_view tag, std::string message) {
  // The log line gets the escaped text, while the returned error keeps the raw message.
  log::out("{} {}", tag, log::escape(message));
  return fail(std::move(message));
}

void register_obs_action_kinds(NodeRegistry& registry) {
  registry.register_kind("obs-scene-switch-action", make_obs_scene_switch_action());
  registry.register_kind("obs-audio-control-action", make_obs_audio_control_action());
  registry.register_kind("obs-stream-control-action", make_obs_stream_control_action());
  registry.register_kind("obs-recording-control-action", make_obs_recording_control_action());
  registry.register_kind("obs-source-visibility-action", make_obs_source_visibility_action());
  registry.register_kind("obs-virtual-cam-control-action", make_obs_virtual_cam_control_action());
  registry.register_kind("obs-screenshot-capture-action", make_obs_screenshot_capture_action());
}

ProcessorOptions with_obs_action_kinds(ProcessorOptions options) {
  // The previous callback is moved into the new one and runs first, then the OBS kinds are added.
  // An empty previous callback is skipped.
  options.register_kinds = [kinds = std::move(options.register_kinds)](NodeRegistry& registry) {
    if (kinds) kinds(registry);
    register_obs_action_kinds(registry);
  };
  return options;
}

}  // namespace kelvane::obs::actions
