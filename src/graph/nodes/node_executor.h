#pragma once
// The shape every node kind has towards the engine: what one execution receives and what it answers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/sync.h"
#include "graph/chain.h"
#include "graph/hotkey_echoes.h"
#include "graph/instances.h"
#include "graph/launch_rates.h"
#include "graph/records.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

using InstanceList = sync::Mutex<Instances>;
using SharedInstances = std::shared_ptr<InstanceList>;

struct NodeExecutionResult {
  enum class Kind { Continue, ExecuteTargets, Stop };
  Kind kind = Kind::Stop;
  std::vector<std::string> targets;  // ExecuteTargets only

  static NodeExecutionResult Continue() { return {Kind::Continue, {}}; }
  static NodeExecutionResult ExecuteTargets(std::vector<std::string> ids) { return {Kind::ExecuteTargets, std::move(ids)}; }
  static NodeExecutionResult Stop() { return {Kind::Stop, {}}; }
};

// Asks the engine to run another node (by instance id and node id) through its event channel, as a
// step of the given chain.
using TriggerNodeFn = std::function<Result<void>(std::string instance_id, std::string node_id, Chain chain)>;

struct NodeExecutionContext {
  AppHandle* app_handle = nullptr;  // never null; the application outlives every execution
  GraphNode node;                   // a copy taken when the execution started
  std::string instance_id;
  SharedInstances instances;
  std::shared_ptr<const TriggerNodeFn> trigger_node;  // absent in the fallback execution and in clean-up
  // Cancelled when the processor is deactivated: a kind that waits (a delay) ends its wait on it.
  rt::CancellationToken stopped;
  // The chain this execution is a step of; successors started through trigger_node continue it.
  Chain chain;
  // Where an avatar hotkey request leaves its chain for the echo; absent outside a processor.
  std::shared_ptr<HotkeyEchoes> hotkey_echoes;
  // The processor's rates for nodes that launch something outside the program; absent outside a processor.
  std::shared_ptr<LaunchRates> launches;
  // Set once graph_node_triggered went out for this execution: a kind that announces itself is not
  // announced again by the engine, which would only light the same node twice at once.
  mutable bool announced = false;

  AppHandle& app() const { return *app_handle; }
};

class NodeExecutor {
 public:
  virtual ~NodeExecutor() = default;
  virtual rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) = 0;
  virtual bool logs_execution() const { return true; }
  virtual bool emits_triggered_event() const { return true; }
  // A kind that waits for an outside party (OBS) runs apart from whoever started it, as a delay waits
  // apart: the event loop and the nodes beside it go on, and what follows the node runs once it answers.
  virtual bool waits_alone() const { return false; }
  // For a node that an update removed from its instance.
  virtual rt::Task<Result<NodeExecutionResult>> cleanup(const NodeExecutionContext& ctx);
};

// Whether the context's node may launch its outside effect now (see LaunchRates); prints under `tag`.
bool may_launch(const NodeExecutionContext& ctx, std::string_view tag);
// Emits graph_node_triggered for the context's node, unless the same highlight went out a moment ago in
// the work of the same event.
Result<void> emit_node_triggered(const NodeExecutionContext& ctx);
// Targets of the edges leaving the context's node, in edge order; empty for a missing or inactive instance.
std::vector<std::string> get_connected_targets(const NodeExecutionContext& ctx);
// Starts every node an edge from the context's node reaches, through trigger_node, one hop further on
// the context's chain. Failures are printed.
Result<void> trigger_connected_nodes(const NodeExecutionContext& ctx);

}  // namespace kelvane::graph
