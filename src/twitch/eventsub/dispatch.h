#pragma once
// The handling of one text frame of the session: session messages, the subscriptions after a
// welcome, revocations, and every notification routed to its page and relay events. It never writes to the
// socket; what the loop must do next comes back in the session's turn.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "twitch/eventsub/manager.h"
#include "twitch/eventsub/message_ids.h"

namespace kelvane::twitch {

struct SessionTurn {
  // Set by handling; the loop acts on them.
  std::optional<std::chrono::seconds> keepalive;  // the welcome's silence limit
  std::size_t confirmed = 0;                      // subscriptions confirmed for this session
  bool welcomed = false;
  bool unauthorized = false;                      // Helix refused the token
  bool revoked = false;                           // the user withdrew the application's authorization
  std::optional<std::string> reconnect_url;       // move the session there
  // Set by the loop: the next welcome comes from a moved session, whose subscriptions move with it.
  bool resumed = false;
  rt::CancellationToken stop;  // the session's stop: it ends the waits of the subscriptions at once
};

// The service's host; a reconnect address must be a wss address on it.
bool is_same_service(std::string_view reconnect_url, std::string_view service_url);

// Fails only for a frame, welcome, notification or revocation payload that does not read.
rt::Task<Result<void>> handle_message(std::shared_ptr<TwitchEventSubManager> manager, std::string text,
                                      SessionTurn& turn, RecentMessageIds& seen);

}  // namespace kelvane::twitch
