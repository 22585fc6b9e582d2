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
#include <memory>
#include <optional>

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

}  // namespace kelvane::graph
