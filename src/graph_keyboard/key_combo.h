#pragma once
// The key-combination strings of graph shortcuts: what the listener builds from the pressed keys,
// and the one form every registered string is compared in.
#include <span>
#include <string>
#include <string_view>

#include "platform/keyboard/key_state_poller.h"

namespace kelvane::graph {

// Whether the listener counts this key at all: a modifier or a key with a name in the table below.
bool is_combo_key(std::uint8_t key);

// The pressed keys with every key the listener does not count left out, order kept.
platform::KeyList combo_keys(std::span<const std::uint8_t> keys);

// Modifier names in order of first appearance (Meta, Shift, Ctrl, Alt for keys in virtual-key
// order), then the first main key's name, joined with "+"; "" for no keys.
std::string keys_to_combo(std::span<const std::uint8_t> keys);

// The comparable form of a registered string: each modifier once, in the listener's order, then the
// other parts in their own order. "Ctrl+Shift+A" and "Shift+Ctrl+A" both give "Shift+Ctrl+A". Key
// names stay case-sensitive, so "Ctrl+a" matches nothing the listener builds.
std::string canonical_combo(std::string_view shortcut);

}  // namespace kelvane::graph
