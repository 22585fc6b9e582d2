#pragma once
// The OBS trigger kinds, each in its own file; the registry gets them through these makers.
#include <memory>

#include "graph/nodes/node_registry.h"

namespace kelvane::graph {

std::shared_ptr<NodeExecutor> make_obs_scene_changed_trigger();
std::shared_ptr<NodeExecutor> make_obs_audio_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_stream_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_recording_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_source_visibility_trigger();
std::shared_ptr<NodeExecutor> make_obs_virtual_cam_state_trigger();
std::shared_ptr<NodeExecutor> make_obs_screenshot_saved_trigger();

void register_obs_trigger_nodes(NodeRegistry& registry);

}  // namespace kelvane::graph
