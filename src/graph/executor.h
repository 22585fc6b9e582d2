#pragma once
// The graph engine: the instances the page sends, the event channel, node execution with edge
// propagation, and the event loop. Copies are cheap handles that share one state.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cancel.h"
#include "common/channel.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/sync.h"
#include "graph/graph_event.h"
#include "graph/nodes/node_executor.h"
#include "graph/nodes/node_registry.h"
#include "graph/parameter_monitor_seam.h"
#include "graph/records.h"
#include "graph/window_info.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

// The trigger kinds the processor and their event handlers both look for.
inline constexpr std::string_view kFocusTriggerKind = "windows-focus-trigger";
inline constexpr std::string_view kParameterTriggerKind = "mox-parameter-trigger";

// What a new processor is made with; start-up may register one in the state registry.
struct ProcessorOptions {
  RegisterKinds register_kinds = register_node_kinds;
  ParameterMonitorFactory parameter_monitor;  // empty: an idle monitor
  WorkRate work_rate;                         // how fast the work of one originating event may go
};

class GraphProcessor {
 public:
  // The processor and the receiving end of its channel, which goes to whoever runs the loop.
  static std::pair<GraphProcessor, rt::Receiver<GraphEvent>> create(AppHandle& app, ProcessorOptions options = {});

  // ---- instances ----
  Result<void> update_multi_instance_graph(MultiInstanceGraph graph) const;
  Result<void> update_single_instance(GraphInstance instance) const;
  Result<void> update_instance_edges(std::string instance_id, std::vector<GraphEdge> edges) const;
  Result<void> update_instance_activation(std::string instance_id, bool active) const;
  Result<void> update_instance_nodes(std::string instance_id, std::vector<GraphNode> nodes,
                                     std::optional<bool> is_active = std::nullopt) const;
  static rt::Task<void> cleanup_deleted_node(GraphProcessor self, std::string instance_id,
                                             std::vector<GraphNode> previous, std::vector<GraphNode> current);
  // Ends the event loop and every pending execution of this processor.
  void deactivate() const;
  void check_focus_monitoring() const;
  std::set<std::string> collect_monitored_parameter_ids() const;
  bool has_active_parameter_triggers() const;
  static rt::Task<void> sync_parameter_monitoring(GraphProcessor self);

  // ---- the channel ----
  Result<void> send_mox_hotkey_event(std::string hotkey_id) const;
  Result<void> send_mox_model_loaded_event(bool model_loaded, std::string model_name, std::string model_id) const;
  Result<void> send_mox_tracking_status_changed_event(bool face_found, bool left_hand_found,
                                                      bool right_hand_found) const;
  Result<void> send_mox_parameter_value_changed_event(std::string parameter_name, double old_value,
                                                      double new_value) const;
  Result<void> send_trigger_node_event(std::string instance_id, std::string node_id,
                                       std::optional<Chain> chain = std::nullopt) const;
  Result<void> send_keyboard_shortcut_event(std::string node_id, std::string instance_id) const;
  Result<void> send_twitch_follower_event(std::string user_name) const;
  Result<void> send_twitch_subscribe_event(std::string user_name, std::string tier, bool is_gift) const;
  Result<void> send_twitch_gift_sub_event(std::string gifter_name, std::string gifter_login, std::uint32_t gift_count,
                                          std::string tier, std::optional<std::uint32_t> cumulative_total,
                                          bool is_anonymous) const;
  Result<void> send_twitch_cheer_event(std::string user_name, std::uint32_t bits, std::string message,
                                       bool is_anonymous) const;
  Result<void> send_twitch_raid_event(std::string raider_name, std::uint32_t viewers) const;
  Result<void> send_twitch_chat_event(GraphEvent::TwitchChat chat) const;
  Result<void> send_twitch_ban_event(GraphEvent::TwitchBan ban) const;
  Result<void> send_twitch_stream_status_event(GraphEvent::TwitchStreamStatus status) const;
  Result<void> send_windows_focus_changed_event(std::optional<WindowInfo> previous_app,
                                                std::optional<WindowInfo> current_app) const;
  Result<void> send_obs_stream_status_event(std::string state, std::optional<std::uint64_t> duration) const;
  Result<void> send_obs_scene_changed_event(std::string scene_name, std::string scene_uuid) const;
  Result<void> send_obs_source_visibility_event(std::string source_name, std::string source_uuid,
                                                std::string scene_name, std::string scene_uuid, bool visible) const;
  Result<void> send_obs_recording_state_event(std::string state, std::optional<std::string> file_path,
                                              std::optional<std::uint64_t> duration) const;
  Result<void> send_obs_scene_transition_started_event(std::string transition_name, std::string transition_uuid) const;
  Result<void> send_obs_scene_transition_ended_event(std::string transition_name, std::string transition_uuid) const;
  Result<void> send_obs_filter_enable_state_event(std::string source_name, std::string filter_name,
                                                  bool enabled) const;
  Result<void> send_obs_media_input_action_event(std::string input_name, std::string input_uuid,
                                                 std::string action) const;
  Result<void> send_obs_input_mute_state_event(std::string input_name, std::string input_uuid, bool muted) const;
  Result<void> send_obs_input_volume_changed_event(std::string input_name, std::string input_uuid,
                                                   double volume) const;
  Result<void> send_obs_virtual_cam_state_event(bool active, std::string state) const;
  Result<void> send_obs_screenshot_saved_event(std::string file_path) const;

  // ---- execution ----
  // Without a chain the execution starts one on the budget of the event this copy handles.
  // `queued` holds the execution as busy from the moment it was queued.
  static rt::Task<void> execute_node(GraphProcessor self, std::string instance_id, std::string node_id,
                                     std::optional<Chain> chain = std::nullopt, WorkBudget::Busy queued = {});
  void propagate_to_all(const std::string& instance_id, const std::string& node_id, const Chain& chain) const;
  void propagate_to_target(const std::string& instance_id, const std::string& node_id, const std::string& target_id,
                           const Chain& chain) const;
  // Runs a task among the processor's graph work.
  void spawn(rt::Task<void> task) const;
  // Starts an execution as its own task.
  void start_execution(std::string instance_id, std::string node_id, std::optional<Chain> chain = std::nullopt) const;
  // A copy whose executions share one work budget: the loop hands one to the handler of each event.
  GraphProcessor for_one_event() const;
  // Waits until the graph work queued so far has had its turn; after deactivation that work only ends.
  rt::Task<void> settle() const;

  // ---- the event loop ----
  static rt::Task<void> run(GraphProcessor self, rt::Receiver<GraphEvent> receiver);

  // ---- shared parts ----
  const SharedInstances& instances() const { return instances_; }
  const SharedRegistry& node_registry() const { return node_registry_; }
  HotkeyEchoes& hotkey_echoes() const { return *hotkey_echoes_; }
  AppHandle& app() const { return *app_; }
  // False when the flag's lock is broken.
  bool is_active() const;
  const rt::CancellationToken& stopped() const { return stopped_; }
  // A context for a node, as node kinds receive it (without trigger callback).
  NodeExecutionContext context_for(const GraphNode& node, const std::string& instance_id) const;

 private:
  GraphProcessor() = default;
  Result<void> send(GraphEvent::Variant event, std::string_view error_template) const;
  Chain new_chain() const;

  SharedInstances instances_;
  std::optional<rt::Sender<GraphEvent>> event_sender_;
  std::shared_ptr<sync::Mutex<bool>> is_active_;
  AppHandle* app_ = nullptr;
  SharedRegistry node_registry_;
  std::shared_ptr<sync::Mutex<std::optional<std::shared_ptr<ProcessorParameterMonitor>>>> parameter_monitor_;
  rt::CancellationToken stopped_;
  // The event loop and every execution run here, one step at a time, so graph work never crowds the
  // runtime's queue and commands still get their turn under a runaway graph.
  std::optional<rt::asio::strand<rt::asio::any_io_executor>> strand_;
  std::shared_ptr<HotkeyEchoes> hotkey_echoes_;
  std::shared_ptr<LaunchRates> launches_;
  std::shared_ptr<WorkBudget> event_budget_;  // set on the copy that handles one event
  WorkRate work_rate_;
};

}  // namespace kelvane::graph
