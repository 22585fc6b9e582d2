#pragma once
// Where the keyboard listener sends what it matched: the graph processor slot, seen through the two
// things the listener and its start command need of it.
#include <string>

#include "common/result.h"

namespace kelvane::graph {

enum class SendOutcome {
  Sent,
  NotSent,  // no processor in the slot (or its lock poisoned): nothing to tell anyone
};

class ShortcutEventTarget {
 public:
  virtual ~ShortcutEventTarget() = default;
  // Whether the slot holds a processor; the slot lock's error text when it cannot be read.
  virtual Result<bool> has_processor() = 0;
  // Queues a keyboard-shortcut event (node id first, instance id second) with whatever processor
  // the slot holds now; a failed send answers the processor's error text.
  virtual Result<SendOutcome> send_keyboard_shortcut(const std::string& node_id, const std::string& instance_id) = 0;
};

}  // namespace kelvane::graph
