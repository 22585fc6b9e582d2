#pragma once
// Keeps a changed controller's value alive in the avatar: one task per controller id re-sends the
// current value every 250 ms once the last change is more than 750 ms old.
#include <chrono>
#include <memory>
#include <string>

#include "common/json.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "shell/app_handle.h"

namespace kelvane::manual {

inline constexpr auto kPollingInterval = std::chrono::milliseconds(250);
inline constexpr auto kQuietTime = std::chrono::milliseconds(750);

// Starts the task for `id` unless one runs for it already; returns at once. The task ends at the
// first tick that finds its controller gone, inactive or not polled (or the registry poisoned).
void start_controller_polling(AppHandle& app, std::shared_ptr<SharedControllerState> state, const std::string& id);

// The "inject_parameter_values" relay payload for one controller value.
Json inject_value_request(const std::string& parameter_name, double value);

}  // namespace kelvane::manual
