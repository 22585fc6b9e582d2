#pragma once
// Every avatar hotkey the graph triggers comes back from VTube Studio as a hotkey event of its own. The
// chain that sent it waits here for that echo, so the echo carries the chain on (its hop count and work
// budget) instead of starting a new one, and a loop through the avatar ends like any other cycle. A
// hotkey with no request of the graph pending was pressed by the user and starts a fresh chain.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "graph/chain.h"

namespace kelvane::graph {

// Requests waiting for their echo; the oldest goes first when more are pending.
inline constexpr std::size_t kMaxPendingEchoes = 64;
// How long a request waits for its echo; the round trip through the page takes milliseconds.
inline constexpr std::chrono::milliseconds kEchoWindow{2000};

class HotkeyEchoes {
 public:
  using Ticket = std::uint64_t;

  // Called before the request goes out, since its echo may come back before the sender runs on.
  Ticket remember(std::string hotkey_id, Chain chain);
  // A request that never went out expects no echo.
  void forget(Ticket ticket);
  // The chain of the oldest pending request for this hotkey, consumed by its echo.
  std::optional<Chain> claim(std::string_view hotkey_id);
  std::size_t pending() const;

 private:
  struct Pending {
    Ticket ticket;
    std::string hotkey_id;
    Chain chain;
    std::chrono::steady_clock::time_point sent;
  };
  void drop_expired();

  mutable std::mutex mutex_;
  std::deque<Pending> pending_;
  Ticket last_ticket_ = 0;
};

}  // namespace kelvane::graph
