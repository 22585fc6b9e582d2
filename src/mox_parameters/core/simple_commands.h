#pragma once
// The single operations that the commands and controllers build on, and the module's command surface.
#include <vector>

#include "common/emit.h"
#include "mox_parameters/core/manager.h"
#include "mox_parameters/core/records.h"
#include "shell/command_table.h"

namespace kelvane::mox {

// Validates (the definition's own rules, then what VTube Studio refuses), refuses a known (or already
// claimed) name, emits the create request with no lock held, then stores the definition and stamps
// last_sync. A failed emit stores nothing.
Result<void> simple_create_custom_parameter(Emitter& app, const SharedParameterManager& manager,
                                            const CustomParameter& parameter);

// The same checks and texts as that creation, "already exists" included, with nothing claimed or sent:
// what validates can be created.
Result<void> validate_custom_parameter(const SharedParameterManager& manager, const CustomParameter& parameter);

// Refuses the whole list at its first blank id, non-finite value or value or weight outside VTube
// Studio's limits, else emits one "inject_parameter_data" request. Uses no manager state.
Result<void> simple_inject_parameter_data(Emitter& app, const std::vector<ParameterValue>& values, bool face_found);

// All commands of the avatar parameter core.
void register_commands(CommandTable& table);

// Each half of the surface registers itself.
void register_definition_commands(CommandTable& table);
void register_state_commands(CommandTable& table);

}  // namespace kelvane::mox
