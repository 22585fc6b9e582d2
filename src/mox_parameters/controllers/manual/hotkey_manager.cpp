/*
 * Runs global hotkey monitoring on its own thread. monitor polls the pressed keys, narrows them
 * with hotkey_keys and gives the current and previous lists to handle_key_event. That fires
 * handle_combo when the combination text changes, and again each repeat interval while a main key
 * stays held. handle_combo gets the updates from collect, then for each one locks the registry
 * again, checks the conditions, stores the value, and sends an inject request and a
 * "custom_parameter_value_updated" event. Core holds what the thread and the manager share: the
 * run flag with its generation, the key time stamps, and the poller under poller_mutex.
 */
#include "mox_parameters/controllers/manual/hotkey_manager.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "common/text.h"
#include "mox_parameters/controllers/manual/conditions.h"
#include "mox_parameters/controllers/manual/controller_polling.h"
#include "mox_parameters/controllers/manual/hotkey_combo.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::manual {
namespace {

using Core = HotkeyManager::Core;

// Built under the registry lock and applied after it is released; action is only log text.
struct PendingValueUpdate {
  std::string id;
  std::string parameter_name;
  double value;
  std::string action;
};

// Into [min, max], min first, so max wins when the two cross; a NaN bound is no bound.
double clamp_into(double v, double min, double max) { return std::fmin(std::fmax(v, min), max); }

// The first non-modifier in list order; its time stamp drives the repeat of a held combination.
std::optional<std::uint8_t> first_main_key(const platform::KeyList& keys) {
  auto it = std::find_if(keys.begin(), keys.end(), [](std::uint8_t k) { return !is_modifier(k); });
  if (it == keys.end()) return std::nullopt;
  return *it;
}

// A broken registry fails every combination alike: said once, and without the keys, which may
// have matched nothing.
void report(Core& core, std::string_view kind, const std::string& combo, const std::string& error) {
  // The poisoned-lock text is compared by value; std::exchange makes only the first such error
  // print.
  if (error == sync::kPoisonedText) {
    if (!std::exchange(core.poison_reported, true)) log::err("[HotkeyManager] Error handling key combos: {}", error);
    return;
  }
  log::err("[HotkeyManager] Error handling {} '{}': {}", kind, combo, error);
}

// Gathers everything in one registry hold and returns copies, so no lock is held while requests
// are sent.
Result<std::vector<PendingValueUpdate>> collect(Core& core, const std::string& combo, bool press) {
  std::vector<PendingValueUpdate> pending;
  auto s = core.registry->lock();
  if (!s) return fail(s.error());
  for (const auto& [id, c] : (*s)->controllers) {
    // Step controllers take part on presses only.
    if (!c.is_active || (c.control_mode == ControlMode::Step && !press)) continue;
    const auto& keys = c.keyboard_bindings;
    if (press && keys.value_bindings) {
      auto b = std::find_if(keys.value_bindings->begin(), keys.value_bindings->end(),
                            [&](const ValueBinding& v) { return v.key == combo; });
      if (b != keys.value_bindings->end()) {
        // With a range of 0 to 1, a binding of 1.5 gives 1; a NaN bound is ignored by fmax and
        // fmin.
        double v = clamp_into(b->value, c.min_value, c.max_value);
        pending.push_back({id, c.parameter_name, v, fmt::format("set to {}", text::f64(v))});
        continue;
      }
    }
    // Steps stay inside the range at both ends, also from a value that lies outside it.
    if (keys.increase_key == combo)
      pending.push_back({id, c.parameter_name, clamp_into(c.current_value + c.step_size, c.min_value, c.max_value),
                         "increase"});
    // Not else: a controller whose increase and decrease keys are the same combination gets both
    // updates, applied in that order.
    if (keys.decrease_key == combo)
      pending.push_back({id, c.parameter_name, clamp_into(c.current_value - c.step_size, c.min_value, c.max_value),
                         "decrease"});
  }
  return pending;
}

Json value_updated_event(const PendingValueUpdate& u, double sent) {
  return Json{{"controller_id", u.id}, {"new_value", to_read_form(rec::write(sent))}, {"parameter_name", u.parameter_name}};
}

// A thread keeps running only while the flag is on and the generation is its own; a failed lock
// also ends it.
bool still_mine(sync::Mutex<HotkeyManager::RunFlag>& running, std::uint64_t generation) {
  auto g = running.lock();
  return g && (*g)->running && (*g)->generation == generation;
}

// Drops the stamp of each key no longer held, so a later hold never finds a stamp from an earlier
// one.
void forget_released(Core& core, const platform::KeyList& current, const platform::KeyList& previous) {
  for (auto key : previous) {
    if (std::find(current.begin(), current.end(), key) != current.end()) continue;
    if (auto ts = core.key_timestamps.lock()) (*ts)->erase(key);
  }
}

void monitor(std::stop_token stop, std::shared_ptr<Core> core, std::uint64_t generation,
             std::shared_ptr<platform::KeyStatePoller> poller) {
  log::out("[HotkeyManager] Starting global hotkey monitoring");
  // A stop from the thread's owner (the program's end) reaches a listener asleep until the next key.
  std::stop_callback wake_on_stop(stop, [&poller] { poller->wake(); });
  platform::KeyList previous;
  while (!stop.stop_requested() && still_mine(core->running, generation)) {
    auto pressed = poller->pressed_keys();
    if (!pressed) {
      log::err("[HotkeyManager] Keyboard state unavailable: {}", pressed.error());
      // Clears the flag only if the generation is still its own, so a newer run started meanwhile
      // is not turned off.
      if (auto g = core->running.lock(); g && (*g)->generation == generation) (*g)->running = false;
      break;
    }
    auto current = hotkey_keys(*pressed);
    HotkeyManager::handle_key_event(*core, current, previous, clock::steady_now(), kHotkeyRepeatInterval);
    forget_released(*core, current, previous);
    // Nothing changed and no main key held, so nothing can repeat: wait for the next key.
    bool idle = current == previous && !first_main_key(current);
    previous = std::move(current);
    // When idle, it blocks in the poller for up to one poll interval or until a key changes;
    // otherwise it pauses one interval.
    if (idle)
      poller->wait_for_change(kHotkeyPollInterval);
    else
      pause_for(stop, kHotkeyPollInterval);
  }
  log::out("[HotkeyManager] Global hotkey monitoring stopped");
}

// Under poller_mutex, because start replaces the poller while other threads may call wake.
void wake(Core& core) {
  std::lock_guard lk(core.poller_mutex);
  if (core.poller) core.poller->wake();
}

}  // namespace

HotkeyManager::HotkeyManager(AppHandle& app, std::shared_ptr<SharedControllerState> registry,
                             platform::PollerFactory open_poller)
    : core_(std::make_shared<Core>()), open_poller_(std::move(open_poller)) {
  core_->app = &app;
  core_->registry = std::move(registry);
}

// Clears the flag and wakes the poller so the thread leaves its loop; the join runs under
// thread_mutex_ so it cannot overlap a start.
HotkeyManager::~HotkeyManager() {
  if (auto g = core_->running.lock()) (*g)->running = false;
  wake(*core_);
  std::lock_guard lk(thread_mutex_);
  thread_.join();
}

// thread_mutex_ makes starts run one after another; a start while running succeeds and does
// nothing.
Result<void> HotkeyManager::start() {
  std::lock_guard starting(thread_mutex_);
  {
    auto g = core_->running.lock();
    if (!g) return fail(g.error());
    if ((*g)->running) return {};
  }
  // A thread stopped a moment ago may still be in its last turn: it ends before the next begins.
  // Joined without the flag's lock, which it reads every turn.
  wake(*core_);
  thread_.join();
  // The flag stays locked while the poller opens and the thread spawns, so stop and is_running
  // wait for a start to finish.
  auto g = core_->running.lock();
  if (!g) return fail(g.error());
  auto opened = open_poller_();
  if (!opened) return fail(opened.error());
  std::shared_ptr<platform::KeyStatePoller> poller = std::move(*opened);
  {
    std::lock_guard lk(core_->poller_mutex);
    core_->poller = poller;
  }
  // The new generation makes still_mine false for every thread of an earlier run: stop then start
  // moves a run from 1 to 2.
  auto generation = ++(*g)->generation;
  (*g)->running = true;
  try {
    thread_ = PollingThread([core = core_, generation, poller = std::move(poller)](std::stop_token stop) mutable {
      monitor(std::move(stop), std::move(core), generation, std::move(poller));
    });
  } catch (const std::system_error& e) {
    (*g)->running = false;
    return fail(fmt::format("failed to spawn the hotkey thread: {}", e.what()));
  }
  return {};
}

// Does not join: the thread leaves at its next turn, and the next start or the destructor joins
// it.
Result<void> HotkeyManager::stop() {
  {
    auto g = core_->running.lock();
    if (!g) return fail(g.error());
    (*g)->running = false;
    log::out("[HotkeyManager] Stopping global hotkey monitoring");
  }
  wake(*core_);  // a thread asleep until the next key sees the flag now
  return {};
}

bool HotkeyManager::is_running() {
  auto g = core_->running.lock();
  return g && (*g)->running;
}

// An empty list fires nothing, so letting go of all keys triggers no action. From [Ctrl] to [Ctrl,
// A], "Ctrl+a" fires as a press and A's stamp is set to now; while held, it fires again once now
// minus the stamp reaches repeat, and the stamp moves to now.
void HotkeyManager::handle_key_event(Core& core, const platform::KeyList& current, const platform::KeyList& previous,
                                     Instant now, std::chrono::steady_clock::duration repeat) {
  if (current.empty()) return;
  auto combo = keys_to_combo(current);
  auto main_key = first_main_key(current);
  // Texts are compared, so a change that keeps the text, such as left Shift to right Shift, counts
  // as held.
  if (combo != keys_to_combo(previous)) {
    if (auto r = handle_combo(core, combo, true); !r) report(core, "key combo press", combo, r.error());
    if (main_key)
      if (auto ts = core.key_timestamps.lock()) (**ts)[*main_key] = now;
    return;
  }
  // Held: modifiers alone never repeat.
  if (!main_key) return;
  {
    auto ts = core.key_timestamps.lock();
    if (!ts) return;
    auto it = (*ts)->find(*main_key);
    if (it == (*ts)->end() || now - it->second < repeat) return;
    it->second = now;
  }
  if (auto r = handle_combo(core, combo, false); !r) report(core, "continuous key combo", combo, r.error());
}

// When the conditions fail, the current value is sent instead, so the request and the event still
// go out, without the change. A failed inject request stops the remaining updates and returns its
// error; a failed event is ignored.
Result<void> HotkeyManager::handle_combo(Core& core, const std::string& combo, bool press) {
  if (combo.empty()) return {};
  auto pending = collect(core, combo, press);
  if (!pending) return fail(pending.error());
  for (const auto& u : *pending) {
    double sent = u.value;
    bool met = true;
    {
      // Checked and stored in one hold: no change of a source slips in between.
      auto s = core.registry->lock();
      if (!s) return fail(s.error());
      auto it = (*s)->controllers.find(u.id);
      if (it == (*s)->controllers.end()) continue;  // removed since: nothing to announce
      auto& c = it->second;
      met = evaluate_conditions(c.conditional_settings, (*s)->controllers);
      if (met) {
        store_value(c, u.value);
        log::out("[HotkeyManager] {} '{}' -> {} (combo: {})", u.action, log::escape(c.name), text::f64(u.value),
                 log::escape(combo));
      } else {
        sent = c.current_value;
      }
    }
    if (!met)
      log::out("[HotkeyManager] Conditions not met for '{}' - ignoring {} request (combo: {})", log::escape(u.id),
               u.action, log::escape(combo));
    if (auto r = mox::emit_parameter_request(*core.app, inject_value_request(u.parameter_name, sent)); !r)
      return fail(r.error());
    (void)emit(*core.app, "custom_parameter_value_updated", value_updated_event(u, sent));
  }
  return {};
}

// The poller factory comes from the app's states.
std::shared_ptr<HotkeyManager> make_hotkey_manager(AppHandle& app, std::shared_ptr<SharedControllerState> registry) {
  return std::make_shared<HotkeyManager>(app, std::move(registry), platform::poller_factory_of(app.states()));
}

// Creates a manager only when the slot is empty or null, so every start uses the same manager.
std::shared_ptr<HotkeyManager> fill_slot(std::optional<std::shared_ptr<HotkeyManager>>& slot, AppHandle& app,
                                         const std::shared_ptr<SharedControllerState>& registry) {
  if (!slot || !*slot) slot = make_hotkey_manager(app, registry);
  return *slot;
}

}  // namespace kelvane::manual
