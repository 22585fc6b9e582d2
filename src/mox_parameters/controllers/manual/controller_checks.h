#pragma once
// What a controller must be to enter the registry, by creation and by restore alike, and the
// hotkey steps that creation, restore and activation share.
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "shell/app_handle.h"

namespace kelvane::manual {

inline constexpr double kValueBound = 1000000;

// The first failed check's text, in order: name length, name form, value bounds, range order,
// default inside, step.
Result<void> check_controller(const std::string& parameter_name, double min, double max, double default_value,
                              double step);
// Range rules alone (bounds, order, default inside), for a range that changes later.
Result<void> check_range(double min, double max, double default_value);
Result<void> check_step(double step);

// A new random version-4 UUID, lower-case, hyphenated.
std::string new_controller_id();

// Fills the slot if empty and starts its manager unless it runs: true when this call started it.
Result<bool> start_hotkeys(std::optional<std::shared_ptr<HotkeyManager>>& slot, AppHandle& app,
                           const std::shared_ptr<SharedControllerState>& registry);

// With no active controller left: logs `line`, then stops the slot's manager (a failed stop is logged).
Result<void> stop_hotkeys_when_none_active(const std::shared_ptr<SharedControllerState>& registry,
                                           HotkeyManagerSlot& slot, std::string_view line);

}  // namespace kelvane::manual
