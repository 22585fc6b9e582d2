#pragma once
// The window door: one GTK window holding a WebKit web view that shows the embedded page from the
// "kelvane" scheme and speaks the bridge through the "kelvane" script message handler; local files
// that the page's file scope admits are served under the "asset" scheme. Everything
// here runs on the main thread; only the event sink may be called from any thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/opener/opener.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/window_control.h"

namespace kelvane {

struct WindowOptions {
  const AppConfiguration* config = nullptr;
  std::vector<std::string> page_scripts;  // added at document start, in order
  std::shared_ptr<platform::Opener> opener;
  std::filesystem::path data_dir;
  bool developer_tools = false;
};

// Sets what the web view's processes read from the environment at their start; call before any thread
// starts (setenv) and before the first window. A value the user set stays.
void prepare_web_process_environment();

class WindowShell {
 public:
  // Needs gtk_init; builds the window of the configuration and starts loading the page. Registers the
  // window's `WindowControl` and `DialogHost` in the bridge's registry (once per process).
  static Result<std::unique_ptr<WindowShell>> create(Bridge& bridge, WindowOptions options);
  ~WindowShell();

  // Called on the main thread when the window is asked to close; the window closes afterwards.
  void on_close_requested(std::function<void()> handler);

  // Closes the window as a close request from the user does: the close handler runs, the window goes
  // and the main loop ends.
  void close();

  // The window service and the dialogs over this window, usable from any thread.
  std::shared_ptr<WindowControl> control() const;
  std::shared_ptr<DialogHost> dialogs() const;

  struct Impl;

 private:
  explicit WindowShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kPageScheme = "kelvane";
inline constexpr const char* kPageOrigin = "kelvane://localhost";

}  // namespace kelvane
