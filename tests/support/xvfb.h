#pragma once
// An X server of a test's own (Xvfb picks a free display itself, so parallel tests never race for
// one) and xdotool run against it. -noreset everywhere: a server that starts over when its last client
// leaves hangs up on a client connecting meanwhile, and each xdotool run is such a client. Header-only: the benchmarks use it too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelvane::testing {

inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Runs a program with an argument vector; `display` is set in the child's environment only.
inline pid_t spawn_program(const std::string& program, std::vector<std::string> args, const std::string& display,
                           posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

class Xvfb {
 public:
  // Empty on success, else why not.
  std::string start() {
    auto xvfb = find_program("Xvfb");
    auto tool = find_program("xdotool");
    if (!xvfb || !tool) return "this needs Xvfb and xdotool (packages xvfb and xdotool, see scripts/setup)";
    xdotool_ = *tool;
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ = spawn_program(*xvfb, {"-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                         "", &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (pid_ <= 0) return "could not start Xvfb";
    if (number.empty()) return "Xvfb did not report its display";
    display_ = ":" + number;
    return {};
  }
  ~Xvfb() {
    stop();
    if (held_ >= 0) ::close(held_);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends the server but keeps its display number taken while this object lives: its local socket's
  // abstract name stays bound (never listening), so a server that a parallel test starts picks
  // another number and the old address answers nobody. False when the number could not be held.
  bool stop_holding_display() {
    stop();
    held_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
    std::copy(name.begin(), name.end(), addr.sun_path + 1);  // sun_path[0] == 0: the abstract name
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::bind(held_, reinterpret_cast<sockaddr*>(&addr), size) == 0;
  }
  // True when xdotool ran and succeeded.
  bool xdotool(std::vector<std::string> args) const {
    pid_t pid = spawn_program(xdotool_, std::move(args), display_);
    if (pid <= 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  int held_ = -1;
  std::string display_, xdotool_;
};

}  // namespace kelvane::testing
