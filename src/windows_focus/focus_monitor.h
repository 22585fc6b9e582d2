#pragma once
// The foreground-window monitor. Start-up puts the one monitor into the graph engine's focus-monitor
// slot (`graph::WindowsFocusMonitorSlot`); the focus commands and the graph engine start and stop it.
// A start follows foreground changes on the platform's watch thread and runs one focus-event task
// that settles, filters and reports them to the page and the graph engine.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "graph/focus_monitor.h"
#include "graph/window_info.h"

namespace kelvane::windows_focus {

using graph::WindowInfo;

class WindowsFocusMonitor : public graph::FocusMonitor {
 public:
  // An idle monitor: not monitoring, no watch thread, nothing opened.
  static std::shared_ptr<WindowsFocusMonitor> create();

  // A start that fails (no display, no EWMH window manager) says why and leaves the monitor idle.
  Result<void> start(AppHandle& app);
  void start_monitoring(AppHandle& app) override { (void)start(app); }
  void stop_monitoring() override;
  bool is_monitoring() const override;

  // The running applications with their icons; enumerated afresh when monitoring is off or the
  // cache is older than a few seconds. Blocks on the X server: call it on the blocking pool.
  std::vector<WindowInfo> get_running_applications();
  // The last reported application with its icon; nothing before the first report. Blocks likewise.
  std::optional<WindowInfo> get_focused_app_with_icon();
  // The icon of the program at `path` as a BMP data URL, cached per path once made. Blocks likewise.
  std::optional<std::string> get_app_icon(const std::optional<std::string>& path);

  struct Shared;
  explicit WindowsFocusMonitor(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> s_;
};

// Focus-event tasks alive now, of every monitor; a stopped monitor's task ends soon after (it may be
// waiting for a list of windows first).
int running_focus_tasks();

// How long a new foreground application must stay in front before it is reported.
inline constexpr std::chrono::milliseconds kDebounce{100};
// How often a running monitor refreshes its running-applications cache.
inline constexpr std::chrono::seconds kRefreshPeriod{60};
// How old that cache may be before a request enumerates afresh.
inline constexpr std::chrono::seconds kCacheMaxAge{5};

}  // namespace kelvane::windows_focus
