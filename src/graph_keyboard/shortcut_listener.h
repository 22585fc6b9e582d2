#pragma once
// One turn of the graph keyboard listener: from the pressed keys and the time, decide which bound
// combinations fire. The thread around it only polls, calls `turn` and sleeps, so this part is
// tested turn by turn with chosen instants.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/sync.h"
#include "graph_keyboard/shortcut_table.h"
#include "graph_keyboard/shortcut_target.h"
#include "platform/keyboard/key_state_poller.h"

namespace kelvane::graph {

using Instant = std::chrono::steady_clock::time_point;

// Held continuous combinations and the instant each last fired.
using ContinuousTriggers = std::map<std::string, Instant>;

struct ListenerParts {
  std::shared_ptr<sync::Mutex<ShortcutTable>> shortcuts;
  std::shared_ptr<sync::Mutex<ContinuousTriggers>> continuous;
  std::shared_ptr<ShortcutEventTarget> target;
};

inline constexpr auto kChangeGate = std::chrono::milliseconds(16);
inline constexpr auto kRepeatInterval = std::chrono::milliseconds(100);

class ShortcutListener {
 public:
  ShortcutListener(ListenerParts parts, Instant start);
  void turn(const platform::KeyList& pressed, Instant now);
  // Nothing can happen before the keys change: the last turn handled its keys and no continuous
  // combination is held. The thread may then sleep until the next key event.
  bool waiting_for_keys() const;

 private:
  void handle_presses(const platform::KeyList& keys, Instant now);
  void handle_releases(const platform::KeyList& keys);
  void fire_held(const platform::KeyList& keys, Instant now);

  ListenerParts parts_;
  platform::KeyList previous_;
  bool settled_ = true;  // the last turn's keys were handled
  Instant last_change_;
};

}  // namespace kelvane::graph
