#pragma once
// A real OBS Studio for the tests: its own Xvfb display (picked by the server itself), a throw-away
// HOME whose global.ini enables obs-websocket on a free port with a password, software OpenGL, and a
// scene collection whose scene "Kelvane Main" holds the group "Kelvane Group" with "Kelvane Grouped" in it,
// and a profile that records small, cheap video into a folder of that HOME.
// Everything started here is stopped by its process id when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::testing {

class ObsStudio {
 public:
  // Starts Xvfb and OBS and waits until the WebSocket server accepts connections. Empty with the
  // reason in `why_not` when this machine cannot run it (no binaries, no display, OBS exits early).
  static std::optional<ObsStudio> start(const std::string& password, std::string& why_not,
                                        std::chrono::seconds ready_within = std::chrono::seconds(60));

  ObsStudio(ObsStudio&& other) noexcept;
  ObsStudio& operator=(ObsStudio&&) = delete;
  ObsStudio(const ObsStudio&) = delete;
  ~ObsStudio();

  std::uint16_t port() const { return port_; }
  // Where OBS writes its recordings.
  std::filesystem::path recordings() const { return home_ / "recordings"; }
  // Ends OBS at once (SIGKILL), as a crash would; Xvfb stays until the object goes.
  void kill_obs();
  // The last lines of OBS's own output, for failure messages.
  std::string log_tail(std::size_t lines = 20) const;

 private:
  ObsStudio() = default;
  void stop();

  std::filesystem::path home_;
  pid_t xvfb_ = -1;
  pid_t obs_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kelvane::testing
