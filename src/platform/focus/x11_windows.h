#pragma once
// Our stand-in for the foreground hook and the window functions on X11: the active window follows
// the root window's `_NET_ACTIVE_WINDOW`, a window's process its `_NET_WM_PID` (or, without it, the
// X server's record of the client that made the window), its icon its `_NET_WM_ICON`. Every query
// opens its own short connection, so callers on any thread never share one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kelvane::platform {

struct WindowFacts {
  std::string title;  // repaired to UTF-8 and cut to 511 UTF-16 units; "" when the window has none
  std::uint32_t pid = 0;  // 0 when neither the window nor the X server names its process
};

// The title as the system reports it: broken bytes replaced, cut before the 512th UTF-16 unit.
std::string repair_title(std::string_view raw);

// The window in front, if any.
std::optional<WindowFacts> foreground_window();
// Every top-level client window (the window manager's client list, else the viewable children of
// the root), in stacking order.
std::vector<WindowFacts> client_windows();
// The icon of the first client window whose process runs `executable`, as a BMP data URL.
std::optional<std::string> icon_for_executable(const std::string& executable);

// Follows foreground changes on a thread of its own until destroyed or until the X connection breaks.
// The callbacks run on that thread and must not block: `on_change` for every change to a window (never
// for "no window"), `on_lost` once with the reason when the connection broke; nothing follows it.
class ForegroundWatch {
 public:
  virtual ~ForegroundWatch() = default;
};

// Fails when no X display can be opened or no EWMH window manager announces itself on it.
Result<std::unique_ptr<ForegroundWatch>> watch_foreground(std::function<void(WindowFacts)> on_change,
                                                          std::function<void(std::string)> on_lost);

}  // namespace kelvane::platform
