#pragma once
// What the engine needs of the foreground-window monitor: start it while an active graph holds a
// foreground-window trigger, stop it otherwise. The X11 monitor implements this interface.
#include <atomic>
#include <functional>
#include <memory>

#include "common/log.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

class FocusMonitor {
 public:
  virtual ~FocusMonitor() = default;
  // Starts watching and forwarding focus changes; on a running monitor only says so.
  virtual void start_monitoring(AppHandle& app) = 0;
  // Stops watching and waits for the watcher to end.
  virtual void stop_monitoring() = 0;
  virtual bool is_monitoring() const = 0;
};

// A monitor that watches nothing: it only keeps its running flag.
class IdleFocusMonitor : public FocusMonitor {
 public:
  void start_monitoring(AppHandle&) override {
    if (running_.exchange(true)) log::out("[WindowsFocusMonitor] Already monitoring");
  }
  void stop_monitoring() override {
    running_ = false;
    log::out("[WindowsFocusMonitor] Monitoring stopped");
  }
  bool is_monitoring() const override { return running_; }

 private:
  std::atomic<bool> running_{false};
};

// Registered in the state registry by start-up when a real monitor exists; without it an empty slot
// is filled with an IdleFocusMonitor.
struct FocusMonitorFactory {
  std::function<std::shared_ptr<FocusMonitor>()> make;
};

}  // namespace kelvane::graph
