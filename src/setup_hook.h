#pragma once
// The setup hook: run once on the main thread when the window exists. It starts the global hotkeys
// one second later on a thread of its own and gives the main window's close request a handler that
// stops them. (The single-instance guard is taken earlier, before any window is built.)
#include <functional>
#include <memory>
#include <stop_token>

#include "common/result.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "shell/app_handle.h"

namespace kelvane {

// What the setup hook needs of the global hotkey manager; empty members do nothing.
struct HotkeyHooks {
  std::function<std::shared_ptr<manual::HotkeyManager>(AppHandle&, std::shared_ptr<manual::SharedControllerState>)>
      create;
  std::function<Result<void>(manual::HotkeyManager&)> start;
  std::function<Result<void>(manual::HotkeyManager&)> stop;
};

HotkeyHooks& hotkey_hooks();

// Body of the auto-start thread: waits 1 s, then fills an empty slot with a started manager. A stop
// within that second starts nothing.
void auto_start_global_hotkeys(std::stop_token stop, AppHandle& app,
                               std::shared_ptr<manual::SharedControllerState> state,
                               std::shared_ptr<manual::HotkeyManagerSlot> slot);

// Empties the slot and stops the manager it held.
void on_close_requested(const std::shared_ptr<manual::HotkeyManagerSlot>& slot);

// Starts the auto-start thread (one the process joins at its end) and answers the close handler to
// attach to the window.
Result<std::function<void()>> setup_hook(AppHandle& app);

}  // namespace kelvane
