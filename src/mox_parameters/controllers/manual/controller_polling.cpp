#include "mox_parameters/controllers/manual/controller_polling.h"

#include "common/clock.h"
#include "common/runtime.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::manual {

void store_value(CustomParameterController& controller, double value) {
  controller.current_value = value;
  controller.last_update = clock::system_now();
  controller.last_update_steady = clock::steady_now();
}

Json inject_value_request(const std::string& parameter_name, double value) {
  mox::ParameterValue v{parameter_name, value, 1.0, std::nullopt};
  return mox::parameter_request("inject_parameter_values",
                                Json{{"face_found", false},
                                     {"mode", "set"},
                                     {"parameter_values", mox::parameter_values_to_json({v})}});
}

namespace {

// One tick: false when the task ends. Ending and leaving `polled_ids` happen in one lock hold, so a
// start right after sees no task and begins a new one.
bool poll_once(AppHandle& app, SharedControllerState& state, const std::string& id) {
  auto s = state.lock();
  if (!s) return false;
  auto it = (*s)->controllers.find(id);
  if (it == (*s)->controllers.end() || !it->second.is_active || !it->second.polling_enabled) {
    (*s)->polled_ids.erase(id);
    return false;
  }
  const auto& c = it->second;
  // Measured on the monotonic clock: a wall-clock step neither silences nor floods the avatar.
  if (!c.last_update_steady) return true;
  auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(clock::steady_now() - *c.last_update_steady);
  if (quiet <= kQuietTime) return true;
  (void)mox::emit_parameter_request(app, inject_value_request(c.parameter_name, c.current_value));
  return true;
}

rt::Task<void> controller_polling_task(AppHandle* app, std::shared_ptr<SharedControllerState> state, std::string id) {
  rt::Interval ticks(kPollingInterval);
  for (;;) {
    co_await ticks.tick();
    if (!poll_once(*app, *state, id)) co_return;
  }
}

}  // namespace

void start_controller_polling(AppHandle& app, std::shared_ptr<SharedControllerState> state, const std::string& id) {
  {
    auto s = state->lock();
    if (!s || !(*s)->polled_ids.insert(id).second) return;
  }
  rt::spawn(controller_polling_task(&app, std::move(state), id));
}

}  // namespace kelvane::manual
