/*
 * Starts the global hotkey manager one second after setup, on a thread of its own, and stops it
 * when the window's close is requested. Both paths share one slot and reach it only under its
 * lock. The thread fills the slot only while it is empty, and the close handler empties it before
 * stopping, so each stored manager is stopped at most once. The manager is reached only through
 * the function objects in hotkey_hooks().
 */
#include "setup_hook.h"

#include <chrono>
#include <system_error>

#include "common/fatal.h"
#include "common/log.h"
#include "common/polling_thread.h"

namespace kelvane {

HotkeyHooks& hotkey_hooks() {
  // A function-local static, built once on first call, so the auto-start thread and the close
  // handler read the same hooks.
  static HotkeyHooks hooks;
  return hooks;
}

void auto_start_global_hotkeys(std::stop_token stop, AppHandle& app,
                               std::shared_ptr<manual::SharedControllerState> state,
                               std::shared_ptr<manual::HotkeyManagerSlot> slot) {
  if (!pause_for(stop, std::chrono::seconds(1))) return;
  auto guard = slot->lock();
  // A slot that already holds a manager is left as it is, neither replaced nor started again.
  if (!guard || (*guard)->has_value()) return;
  const auto& hooks = hotkey_hooks();
  if (!hooks.create) return;  // no hotkey manager in this build
  auto manager = hooks.create(app, std::move(state));
  if (!manager) return;
  // A failed start is not logged, yet the manager is still stored, so the close handler can stop
  // it.
  if (hooks.start && hooks.start(*manager)) log::out("[App] Global hotkeys auto-started");
  **guard = std::move(manager);
}

void on_close_requested(const std::shared_ptr<manual::HotkeyManagerSlot>& slot) {
  auto guard = slot->lock();
  if (!guard) return;
  // The slot is emptied before stop runs, so a second close request finds nothing to stop.
  auto manager = std::exchange(**guard, std::nullopt);
  if (!manager) return;
  if (hotkey_hooks().stop && *manager) (void)hotkey_hooks().stop(**manager);
  log::out("[App] Global hotkeys stopped");
}

Result<std::function<void()>> setup_hook(AppHandle& app) {
  auto state = app.states().shared<manual::SharedControllerState>();
  auto slot = app.states().shared<manual::HotkeyManagerSlot>();
  try {
    // The lambda copies both shared pointers, keeping state and slot alive for the thread, but
    // holds app by reference, so app must outlive the thread.
    PollingThread([&app, state, slot](std::stop_token stop) {
      auto_start_global_hotkeys(std::move(stop), app, state, slot);
    }).hand_to_process();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  // The handler keeps its own copy of slot, so it stays valid after setup_hook returns.
  return std::function<void()>([slot] { on_close_requested(slot); });
}

}  // namespace kelvane
