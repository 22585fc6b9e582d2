#pragma once
// The frame of every OBS request command: a copy of the client (no lock held while OBS answers, so a
// disconnect never waits for a request), "OBS client not connected" for an empty slot, the error's
// display text for a failed operation.
//
//   auto client = co_await snapshot_obs_client();
//   if (!client) co_return no_client();
//   co_return reply(co_await client->switch_scene(scene));
#include "obs/client_slot.h"
#include "shell/command_table.h"

namespace kelvane::obs {

inline CommandResult no_client() { return fail("OBS client not connected"); }

// The operation's value as the answer; null for an operation without one.
template <class T>
CommandResult reply(const ObsResult<T>& r) {
  if (!r) return fail(r.error().display());
  if constexpr (std::is_void_v<T>)
    return done();
  else
    return answer(*r);
}

// Null whatever the operation answered.
template <class T>
CommandResult reply_null(const ObsResult<T>& r) {
  if (!r) return fail(r.error().display());
  return done();
}

void register_listing_commands(CommandTable& table);
void register_control_commands(CommandTable& table);
void register_screenshot_commands(CommandTable& table);

}  // namespace kelvane::obs
