#include "graph/nodes/categories/triggers/obs/kinds.h"

namespace kelvane::graph {

// The OBS trigger ids without an entry here (transitions, filters, media inputs, volume) take the engine's
// fallback for unregistered kinds.
void register_obs_trigger_nodes(NodeRegistry& registry) {
  registry.register_kind("obs-scene-changed-trigger", make_obs_scene_changed_trigger());
  registry.register_kind("obs-audio-state-trigger", make_obs_audio_state_trigger());
  registry.register_kind("obs-stream-state-trigger", make_obs_stream_state_trigger());
  registry.register_kind("obs-recording-state-trigger", make_obs_recording_state_trigger());
  registry.register_kind("obs-source-visibility-trigger", make_obs_source_visibility_trigger());
  registry.register_kind("obs-virtual-cam-state-trigger", make_obs_virtual_cam_state_trigger());
  registry.register_kind("obs-screenshot-saved-trigger", make_obs_screenshot_saved_trigger());
}

}  // namespace kelvane::graph
