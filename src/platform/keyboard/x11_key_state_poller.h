#pragma once
// The pressed-keys scan over the X server's key map (XQueryKeymap), keycodes translated through
// their keysyms to the US-layout virtual-key codes.
#include <optional>
#include <string>

#include "platform/keyboard/key_state_poller.h"
#include "platform/keyboard/virtual_keys.h"

namespace kelvane::platform {

// Connects to `display` (the DISPLAY environment variable when absent). No display is an error
// text, never the end of the process.
Result<std::unique_ptr<KeyStatePoller>> open_x11_key_state_poller(std::optional<std::string> display = std::nullopt);

// The virtual key a keysym stands for on a US layout, 0 for none.
std::uint8_t virtual_key_for_keysym(unsigned long keysym);

}  // namespace kelvane::platform
