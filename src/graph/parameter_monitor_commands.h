#pragma once
// The commands of the managed parameter monitor: start, stop, query, the watched names, the page's
// answers and the value of one watched name.
#include "shell/command_table.h"

namespace kelvane::graph {

void register_parameter_monitor_commands(CommandTable& table);

}  // namespace kelvane::graph
