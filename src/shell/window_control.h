#pragma once
// What the window service needs of the program's window. The window door provides the GTK form once
// the window exists (registered as `WindowControl` in the state registry); without it the window
// commands answer that there is no window. Every call may block until the window thread has answered.
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kelvane {

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
};

struct WindowFacts {
  std::string label;
  std::string title;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;  // physical pixels
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  bool maximized = false, minimized = false, fullscreen = false, visible = false, focused = false;
  bool always_on_top = false, decorated = false, resizable = true;
  bool dark_theme = false;
  int cursor_x = 0, cursor_y = 0;  // physical pixels, on the screen
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> current_monitor, primary_monitor;
};

enum class WindowOp {
  Minimize, Maximize, Unmaximize, ToggleMaximize, Close, Hide, Show, SetAlwaysOnTop, SetFullscreen,
  SetIgnoreCursorEvents, SetSize, StartDragging,
};

struct WindowRequest {
  WindowOp op;
  bool flag = false;               // on/off for the Set* operations
  double width = 0, height = 0;    // SetSize
  bool physical = false;           // SetSize: the size is in physical pixels
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Result<WindowFacts> facts() = 0;
  virtual Result<void> perform(const WindowRequest& request) = 0;
};

// The page's dialogs, shown over the program's window.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning" or "error"
  bool question = false;      // with two buttons; the answer says which was chosen
  std::optional<std::string> ok_label, cancel_label;
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // The chosen paths; empty when the user cancelled.
  virtual Result<std::vector<std::string>> choose(const FileDialogRequest& request) = 0;
  // true when the user chose the first (OK / Yes) button.
  virtual Result<bool> show(const MessageRequest& request) = 0;
};

}  // namespace kelvane
