#pragma once
// The frame of every OBS request command: the client slot's read lock from the slot check until the
// answer is built, "OBS client not connected" for an empty slot, the error's display text for a
// failed operation.
#include <type_traits>

#include "obs/client_slot.h"
#include "shell/command_table.h"

namespace kelvane::obs {

// `operation(client)` gives a task of an ObsResult; its value is the command's answer.
template <class Operation>
rt::Task<CommandResult> with_client(Operation operation) {
  auto guard = co_await OBS_CLIENT().read();
  if (!guard->has_value()) co_return fail("OBS client not connected");
  auto r = co_await operation(**guard);
  if (!r) co_return fail(r.error().display());
  if constexpr (std::is_void_v<typename decltype(r)::value_type>)
    co_return done();
  else
    co_return answer(*r);
}

void register_listing_commands(CommandTable& table);
void register_control_commands(CommandTable& table);
void register_screenshot_commands(CommandTable& table);

}  // namespace kelvane::obs
