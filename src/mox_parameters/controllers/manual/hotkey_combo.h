#pragma once
// The key-combination texts of the global hotkeys: modifiers once each in byte order (Alt, Ctrl,
// Meta, Shift), then the other keys in virtual-key order, joined by "+". A binding matches only
// when equal byte for byte.
#include <cstdint>
#include <string>

#include "platform/keyboard/key_state_poller.h"

namespace kelvane::manual {

std::string keys_to_combo(const platform::KeyList& keys);

// Left or right Control, Shift, Alt or Windows key.
bool is_modifier(std::uint8_t key);

// The keys the hotkeys see of a poll: modifiers and the keys that have a name, in the same order.
platform::KeyList hotkey_keys(const platform::KeyList& pressed);

}  // namespace kelvane::manual
