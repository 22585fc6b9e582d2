#pragma once
// The pressed keys of an X server, followed through XInput2 raw key events on the root window (no
// round trip per read); keycodes translated through their keysyms to the US-layout virtual-key codes.
// All pollers of one display share one connection and one event thread.
#include <optional>
#include <string>

#include "platform/keyboard/key_state_poller.h"
#include "platform/keyboard/virtual_keys.h"

namespace kelvane::platform {

// Connects to `display` (the DISPLAY environment variable when absent), or joins the connection
// already open to it. No display is an error text, never the end of the process; so is losing it
// later: the pollers then fail with "X display connection lost".
Result<std::unique_ptr<KeyStatePoller>> open_x11_key_state_poller(std::optional<std::string> display = std::nullopt);

// The virtual key a keysym stands for on a US layout, 0 for none.
std::uint8_t virtual_key_for_keysym(unsigned long keysym);

}  // namespace kelvane::platform
