#pragma once
// The graph keyboard shortcut commands: they keep the one manager in its slot, create it on the
// first start and forward every request to it.
#include <memory>

#include "common/sync.h"
#include "graph_keyboard/keyboard_manager.h"
#include "shell/command_table.h"

namespace kelvane::graph {

// The managed slot, registered empty at start-up; only the first successful start fills it.
class GraphKeyboardManagerSlot {
 public:
  explicit GraphKeyboardManagerSlot(platform::PollerFactory open_poller) : open_poller(std::move(open_poller)) {}
  sync::Mutex<std::shared_ptr<GraphKeyboardManager>> manager;
  platform::PollerFactory open_poller;  // the keyboard the manager will listen to
};

}  // namespace kelvane::graph

namespace kelvane::graph_keyboard {

// Needs the `graph::GraphKeyboardManagerSlot` and the `graph::ShortcutEventTarget` in the state registry.
void register_commands(CommandTable& table);

}  // namespace kelvane::graph_keyboard
