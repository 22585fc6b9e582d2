#pragma once
// The pressed-keys scan that global shortcuts poll: which virtual keys are down right now.
#include <chrono>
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
  // For a listener with nothing to do until the keys change: returns once they may differ from the
  // last `pressed_keys`, at a `wake`, or when the keyboard is lost. A source that cannot tell when keys
  // change returns after `period`, so the listener polls as before.
  virtual void wait_for_change(std::chrono::steady_clock::duration period) = 0;
  // From any thread: the current or the next `wait_for_change` returns at once.
  virtual void wake() = 0;
};

// Opens a poller for one listener; each listener owns its poller and reads it from its own thread.
using PollerFactory = std::function<Result<std::unique_ptr<KeyStatePoller>>()>;

// Which keyboard new listeners read. Optional state: the program leaves it out and listens to the X
// server that DISPLAY names; tests register a scripted keyboard here.
struct KeyboardPollerSource {
  PollerFactory open_poller;
};

// The X11 source of DISPLAY.
PollerFactory default_poller_factory();

// The registered source's factory, else the default one. `States` is the shell's state registry.
template <class States>
PollerFactory poller_factory_of(States& states) {
  if (states.template has<KeyboardPollerSource>()) return states.template get<KeyboardPollerSource>().open_poller;
  return default_poller_factory();
}

}  // namespace kelvane::platform
