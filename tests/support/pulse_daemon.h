#pragma once
// A private PulseAudio daemon with one null sink named "test" (the default sink), in its own runtime
// folder, so that parallel test processes never share a server. The sink's monitor source is
// "test.monitor"; each extra sink `name` adds a source "name.monitor".
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::testing {

class PulseDaemon {
 public:
  // Starts the daemon; `error()` says why when it could not.
  explicit PulseDaemon(const std::vector<std::string>& extra_sinks = {});
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;

  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The address for PULSE_SERVER.
  std::string server() const;
  // Points this process's sound clients at the daemon.
  void use() const;

 private:
  std::filesystem::path root_;
  std::string error_;
};

// What pactl prints, without the last line break; pactl reaches the daemon through PULSE_SERVER.
std::string pactl(const std::string& args);

}  // namespace kelvane::testing
