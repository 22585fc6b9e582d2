#pragma once
// Global keyboard shortcuts for keyboard-trigger nodes: a table of bound combinations and a
// listener thread that reads the pressed keys every 5 ms (sleeping until the next key event while
// nothing is pressed or held) and queues a keyboard-shortcut event for
// each binding of a newly pressed combination (continuous ones again every 100 ms while held).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/polling_thread.h"
#include "common/result.h"
#include "common/sync.h"
#include "graph_keyboard/shortcut_listener.h"
#include "platform/keyboard/key_state_poller.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

inline constexpr auto kPollInterval = std::chrono::milliseconds(5);

class GraphKeyboardManager {
 public:
  GraphKeyboardManager(AppHandle& app_handle, std::shared_ptr<ShortcutEventTarget> processor,
                       platform::PollerFactory open_poller);
  // Ends the listener and waits for it (at most one turn).
  ~GraphKeyboardManager();
  GraphKeyboardManager(const GraphKeyboardManager&) = delete;
  GraphKeyboardManager& operator=(const GraphKeyboardManager&) = delete;

  Result<bool> is_running();
  Result<void> register_shortcut(const std::string& node_id, const std::string& instance_id,
                                 const std::string& shortcut, bool is_continuous);
  Result<void> unregister_shortcut(const std::string& node_id, const std::string& instance_id);
  Result<void> clear_all_shortcuts();
  // Starts one listener unless one runs; a keyboard that cannot be opened is reported and leaves it stopped.
  Result<void> start();
  // Clears the run flag; the listener sees it at its next turn. Does not wait.
  Result<void> stop();

  struct RunFlag {
    bool running = false;
    std::uint64_t generation = 0;  // the listener that may run; an older one ends itself
  };

 private:
  AppHandle* app_handle_;
  std::shared_ptr<sync::Mutex<RunFlag>> running_;
  ListenerParts parts_;
  void wake_listener();

  platform::PollerFactory open_poller_;
  std::mutex poller_mutex_;  // taken last, alone
  std::shared_ptr<platform::KeyStatePoller> poller_;  // the running listener's
  std::mutex thread_mutex_;
  PollingThread thread_;
};

}  // namespace kelvane::graph
