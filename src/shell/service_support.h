#pragma once
// Small helpers shared by the service commands.
#include <optional>
#include <string>

#include "common/runtime.h"
#include "shell/command_table.h"

namespace kelvane::shell_services {

using SyncHandler = CommandResult (*)(CommandContext);

// Runs a handler that blocks (disk, a dialog, a wait for the window thread) on the blocking pool.
rt::Task<CommandResult> run_blocking(SyncHandler handler, CommandContext ctx);

// Registers `handler` to run on the blocking pool.
void add_blocking(CommandTable& table, std::string name, SyncHandler handler);

// A member of an optional JSON object ("options": {...}); absent and null read as nullopt.
template <class T>
Result<std::optional<T>> option(const Json& options, std::string_view key, std::string_view command) {
  if (!options.is_object()) return std::optional<T>{};
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<T>{};
  auto r = rec::read<T>(*it);
  if (!r) return fail(fmt::format("invalid args `options` for command `{}`: `{}`: {}", command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

// The answer of a command this desktop cannot carry out.
CommandResult unsupported(CommandContext);

// The "options" argument, or null when it is absent.
Result<Json> options_of(const CommandContext& ctx);

}  // namespace kelvane::shell_services
