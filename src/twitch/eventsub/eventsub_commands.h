#pragma once
// The three commands that start, stop and query the EventSub session.
#include <functional>
#include <string>

#include "shell/command_table.h"
#include "twitch/eventsub/manager.h"

namespace kelvane::twitch {

// The client id of the Twitch OAuth configuration, or its error.
Result<std::string> oauth_client_id(AppHandle& app);

struct EventSubCommandConfig {
  // The application's client id, or why there is none.
  std::function<Result<std::string>(AppHandle&)> client_id = oauth_client_id;
  // Tests point the session at their fakes; start-up keeps the service's own addresses.
  EventSubOptions options;
};

void register_eventsub_commands(CommandTable& table, EventSubCommandConfig config = {});

}  // namespace kelvane::twitch
