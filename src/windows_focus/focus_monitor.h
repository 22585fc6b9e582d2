#pragma once
// The foreground-window monitor. Start-up puts one idle monitor into the graph engine's focus-monitor
// slot (`graph::WindowsFocusMonitorSlot`), so the slot is filled from the start.
#include <atomic>
#include <memory>

#include "graph/focus_monitor.h"

namespace kelvane::windows_focus {

class WindowsFocusMonitor : public graph::FocusMonitor {
 public:
  // An idle monitor: not monitoring, no watcher thread, nothing opened.
  static std::shared_ptr<WindowsFocusMonitor> create();

  void start_monitoring(AppHandle& app) override;
  void stop_monitoring() override;
  bool is_monitoring() const override { return running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelvane::windows_focus
