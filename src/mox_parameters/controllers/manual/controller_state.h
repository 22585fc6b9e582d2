#pragma once
// The registry of manual controllers, behind one mutex: registered by start-up as
// `sync::Mutex<CustomParameterControllerState>` and injected as `state`; and the slot of the global
// hotkey manager, registered empty as `HotkeyManagerSlot` and filled by the setup hook's auto-start.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/json.h"
#include "common/sync.h"
#include "shell/slot.h"

namespace kelvane::manual {

class HotkeyManager;

struct CustomParameterControllerState {
  // Controller id to its record (the record type comes with the manual controllers).
  std::unordered_map<std::string, Json> controllers;
  std::uint64_t polling_interval_ms = 500;
  std::uint64_t hotkey_poll_interval_ms = 50;
  bool polling_enabled = true;
  bool hotkeys_enabled = true;
};

using SharedControllerState = sync::Mutex<CustomParameterControllerState>;
using HotkeyManagerSlot = Slot<HotkeyManager>;

}  // namespace kelvane::manual
