#pragma once
// What the OBS action node kinds share: they reach OBS only through a copy of the process-wide client
// (snapshot_obs_client: no lock held while OBS answers, so a disconnect ends their requests at once
// rather than waiting for them), never connect a client, and announce a success themselves before
// they answer Continue.
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "graph/executor.h"
#include "graph/nodes/node_executor.h"
#include "obs/client_slot.h"

namespace kelvane::obs::actions {

using graph::GraphNode;
using graph::NodeExecutionContext;
using graph::NodeExecutionResult;
using graph::NodeExecutor;
using graph::NodeRegistry;
using graph::ProcessorOptions;

// Every OBS action waits for OBS alone: a slow or silent OBS holds back only what follows the node.
class ObsActionNode : public NodeExecutor {
 public:
  bool waits_alone() const override { return true; }
};

// graph_node_triggered for the node, then Continue; the emission's error text when it fails.
Result<NodeExecutionResult> obs_action_done(const NodeExecutionContext& ctx);

// The node's text setting, `fallback` when it is missing or not a string.
std::string data_text(const GraphNode& node, std::string_view key, std::string_view fallback = "");

// Prints `message` behind the kind's tag and answers it as the node's error.
Result<NodeExecutionResult> obs_action_failed(std::string_view tag, std::string message);

// Whether the screenshot node takes an input kind for a picture; unknown kinds are, with a line.
bool is_video_source_kind(std::string_view kind);

std::shared_ptr<NodeExecutor> make_obs_scene_switch_action();
std::shared_ptr<NodeExecutor> make_obs_audio_control_action();
std::shared_ptr<NodeExecutor> make_obs_stream_control_action();
std::shared_ptr<NodeExecutor> make_obs_recording_control_action();
std::shared_ptr<NodeExecutor> make_obs_source_visibility_action();
std::shared_ptr<NodeExecutor> make_obs_virtual_cam_control_action();
std::shared_ptr<NodeExecutor> make_obs_screenshot_capture_action();

// The seven OBS action kinds under their type ids.
void register_obs_action_kinds(NodeRegistry& registry);
// The options' kinds with the OBS action kinds added.
ProcessorOptions with_obs_action_kinds(ProcessorOptions options);

}  // namespace kelvane::obs::actions
