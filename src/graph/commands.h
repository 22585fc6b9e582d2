#pragma once
// The graph processor's lifecycle, instance and event-injection commands.
#include "shell/command_table.h"

namespace kelvane::graph {

void register_commands(CommandTable& table);

}  // namespace kelvane::graph
