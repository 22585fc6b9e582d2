#pragma once
// The global hotkeys of manual controllers: while running, a thread reads the pressed keys every
// 16 ms (sleeping until the next key event while nothing is held), applies each new combination once
// and a held one again every 100 ms or more, to the active controllers bound to it.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/polling_thread.h"
#include "common/result.h"
#include "common/sync.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "platform/keyboard/key_state_poller.h"
#include "shell/app_handle.h"

namespace kelvane::manual {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr auto kHotkeyPollInterval = std::chrono::milliseconds(16);
inline constexpr auto kHotkeyRepeatInterval = std::chrono::milliseconds(100);

class HotkeyManager {
 public:
  // A stopped manager; starts nothing, logs nothing.
  HotkeyManager(AppHandle& app, std::shared_ptr<SharedControllerState> registry, platform::PollerFactory open_poller);
  // Clears the flag, wakes the thread and waits for it to end.
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Sets `running` and starts one polling thread; a keyboard or thread that cannot be had leaves it
  // stopped and answers why. Running already: success, nothing more.
  Result<void> start();
  // Clears `running`; the thread sees it at once or within one cycle. Does not wait.
  Result<void> stop();
  bool is_running();

  struct RunFlag {
    bool running = false;
    std::uint64_t generation = 0;  // the thread that may poll; an older one ends itself
  };
  // Shared with the polling thread, which outlives no cycle after a stop.
  struct Core {
    AppHandle* app;
    std::shared_ptr<SharedControllerState> registry;
    sync::Mutex<RunFlag> running;
    sync::Mutex<std::map<std::uint8_t, Instant>> key_timestamps;
    std::mutex poller_mutex;  // alone
    std::shared_ptr<platform::KeyStatePoller> poller;
    bool poison_reported = false;  // polling thread only
  };

  // One poll's decisions, for the thread and for tests with chosen instants: `current` and `previous`
  // are the keys of this and the last poll.
  static void handle_key_event(Core& core, const platform::KeyList& current, const platform::KeyList& previous,
                               Instant now, std::chrono::steady_clock::duration repeat);
  // Applies a combination to every active controller bound to it: press true for a new combination,
  // false for a held repeat.
  static Result<void> handle_combo(Core& core, const std::string& combo, bool press);

  Core& core() { return *core_; }

 private:
  std::shared_ptr<Core> core_;
  platform::PollerFactory open_poller_;
  std::mutex thread_mutex_;  // one start at a time, and the thread's owner
  PollingThread thread_;
};

// Builds the manager the slot holds, on the keyboard the app's states name.
std::shared_ptr<HotkeyManager> make_hotkey_manager(AppHandle& app, std::shared_ptr<SharedControllerState> registry);

// Fills an empty slot with a new stopped manager; answers the slot's manager.
std::shared_ptr<HotkeyManager> fill_slot(std::optional<std::shared_ptr<HotkeyManager>>& slot, AppHandle& app,
                                         const std::shared_ptr<SharedControllerState>& registry);

}  // namespace kelvane::manual
