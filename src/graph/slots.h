#pragma once
// The shared slots of the graph side, registered empty by start-up (the focus monitor slot filled):
//
//   app.states().manage(std::make_shared<graph::GraphProcessorSlot>());
//   app.states().manage(std::make_shared<graph::GraphKeyboardManagerSlot>());
//   app.states().manage(std::make_shared<graph::ParameterMonitorSlot>());
//   app.states().manage(std::make_shared<graph::WindowsFocusMonitorSlot>(std::in_place, monitor));
//
// Optional, registered before the first activation: graph::ProcessorOptions (which node kinds and which
// parameter monitor a new processor gets), graph::FocusMonitorFactory and graph::KeyboardPollerSource
// (the keyboard a new keyboard manager listens to).
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "common/result.h"
#include "common/sync.h"
#include "graph/focus_monitor.h"

namespace kelvane::graph {

class GraphProcessor;
class GraphKeyboardManager;
class ParameterMonitor;

template <class T>
using Slot = sync::Mutex<std::optional<std::shared_ptr<T>>>;

using GraphProcessorSlot = Slot<GraphProcessor>;
using GraphKeyboardManagerSlot = Slot<GraphKeyboardManager>;
using ParameterMonitorSlot = Slot<ParameterMonitor>;
using WindowsFocusMonitorSlot = Slot<FocusMonitor>;

// A second handle on the slot's processor, taken under the lock and used after it: commands that
// hand an event over never hold the slot while they log or send.
inline Result<std::shared_ptr<GraphProcessor>> copy_processor(GraphProcessorSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return fail(fmt::format("Failed to lock processor: {}", guard.error()));
  if (!**guard || !***guard) return fail("Graph processor not initialized");
  return ***guard;
}

}  // namespace kelvane::graph
