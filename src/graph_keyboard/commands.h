#pragma once
// The graph keyboard shortcut commands: they keep the one manager in the `graph::GraphKeyboardManagerSlot`,
// create it on the first start (aimed at the `graph::GraphProcessorSlot`, listening to the keyboard of
// `graph::poller_factory_of`) and forward every request to it.
#include "shell/command_table.h"

namespace kelvane::graph_keyboard {

void register_commands(CommandTable& table);

}  // namespace kelvane::graph_keyboard
