#pragma once
// The seven clock commands: the "Time" parameter group, the one-shot injection, start (with or without
// feeding), stop and the stored reading.
#include "shell/command_table.h"

namespace kelvane::time_controller {

void register_commands(CommandTable& table);

}  // namespace kelvane::time_controller
