#pragma once
// The gamepad commands: lists and records, the selection, monitoring, and the avatar parameters.
#include "shell/command_table.h"

namespace kelvane::gamepad {

void register_commands(CommandTable& table);

}  // namespace kelvane::gamepad
