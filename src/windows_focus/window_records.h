#pragma once
// Window records from the platform's facts, the fixed list of processes whose focus is never
// reported, and the page's focus-change payload.
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"
#include "graph/window_info.h"
#include "platform/focus/x11_windows.h"

namespace kelvane::windows_focus {

using graph::WindowInfo;

struct FocusChange {
  std::optional<WindowInfo> previous_app;
  std::optional<WindowInfo> current_app;
  std::string timestamp;
  static constexpr auto kelvane_record() {
    return rec::record("FocusChange", rec::field("previous_app", &FocusChange::previous_app),
                       rec::field("current_app", &FocusChange::current_app),
                       rec::field("timestamp", &FocusChange::timestamp));
  }
};

// A window's record with its process's name and path; no icon. An untitled window is "Unknown".
WindowInfo window_info_of(const platform::WindowFacts& facts);

// The desktop's own processes (Windows' shell and the Linux desktop shells), in any letter case.
bool should_ignore_process(const WindowInfo& info);

// At most one record per process (its first titled window), sorted by process name byte for byte.
std::vector<WindowInfo> enumerate_windows();

// The window in front, without icon.
std::optional<WindowInfo> get_foreground_app();

}  // namespace kelvane::windows_focus
