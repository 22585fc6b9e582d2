#include "windows_focus/focus_monitor.h"

#include "common/log.h"

namespace kelvane::windows_focus {

std::shared_ptr<WindowsFocusMonitor> WindowsFocusMonitor::create() { return std::make_shared<WindowsFocusMonitor>(); }

// The X11 watcher comes with the foreground-window work; until then the monitor keeps its flag only.
void WindowsFocusMonitor::start_monitoring(AppHandle&) {
  if (running_->exchange(true)) {
    log::out("[WindowsFocusMonitor] Already monitoring");
    return;
  }
}

void WindowsFocusMonitor::stop_monitoring() {
  running_->store(false);
  log::out("[WindowsFocusMonitor] Monitoring stopped");
}

}  // namespace kelvane::windows_focus
