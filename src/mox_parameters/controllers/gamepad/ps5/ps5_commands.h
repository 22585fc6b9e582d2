#pragma once
// The DualSense commands: start and stop the tilt reader, whether it runs, its latest reading, and
// its calibration. Each holds the manager's lock for the whole of its operation.
#include "shell/command_table.h"

namespace kelvane::gamepad {

void register_ps5_commands(CommandTable& table);

}  // namespace kelvane::gamepad
