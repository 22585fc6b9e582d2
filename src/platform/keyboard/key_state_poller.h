#pragma once
// The pressed-keys scan that global shortcuts poll: which virtual keys are down right now.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

namespace kelvane::platform {

// Virtual-key codes in ascending order, each once. Left and right Shift, Control, Alt and Windows
// keys appear as their own codes; the generic Shift, Control and Alt codes never appear.
using KeyList = std::vector<std::uint8_t>;

class KeyStatePoller {
 public:
  virtual ~KeyStatePoller() = default;
  // Fails only when the keyboard can no longer be read (the display went away).
  virtual Result<KeyList> pressed_keys() = 0;
};

// Opens a poller for one listener; each listener owns its poller and reads it from its own thread.
using PollerFactory = std::function<Result<std::unique_ptr<KeyStatePoller>>()>;

}  // namespace kelvane::platform
