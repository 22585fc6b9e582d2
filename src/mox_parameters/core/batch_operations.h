#pragma once
// What every built-in controller uses to switch its parameters on and off at once.
#include <cstddef>
#include <string>
#include <vector>

#include "common/emit.h"
#include "common/runtime.h"
#include "mox_parameters/core/manager.h"
#include "mox_parameters/core/records.h"
#include "shell/command_table.h"

namespace kelvane::mox {

struct BatchResult {
  std::size_t created = 0;
  std::size_t skipped = 0;
  std::size_t deleted = 0;
  bool operator==(const BatchResult&) const = default;
};

// Creates the definitions whose names are not known yet, in list order; `tag` ("Audio", "LoL" …) opens
// each log line. Stops at the first failed emit or poisoned lock, keeping what it did before.
// `app` must outlive the task.
rt::Task<Result<BatchResult>> batch_create_parameters(std::vector<CustomParameter> definitions,
                                                      SharedParameterManager manager, Emitter& app, std::string tag);

// Emits a delete request per name (a failed emit is ignored) and removes it from custom_parameters.
rt::Task<Result<BatchResult>> batch_delete_parameters(std::vector<std::string> names, SharedParameterManager manager,
                                                      Emitter& app, std::string tag);

// The bodies of a controller's "create_…_parameters" and "delete_…_parameters" commands: its whole
// group at once, through the manager the dispatcher holds.
rt::Task<CommandResult> create_group_command(CommandContext ctx, std::vector<CustomParameter> definitions,
                                             std::string tag);
rt::Task<CommandResult> delete_group_command(CommandContext ctx, std::vector<std::string> names, std::string tag);

}  // namespace kelvane::mox
