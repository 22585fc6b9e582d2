/*
 * Runs a private pulseaudio daemon whose runtime, home and config variables point into a fresh
 * /tmp folder. The constructor daemonizes it with null sinks and the native protocol, then waits
 * for the native socket; any failure leaves a message and the end of the daemon's log in error_.
 * The destructor reads the pid file, asks the daemon to quit with --kill, falls back to SIGKILL
 * and removes the folder.
 */
#include "support/pulse_daemon.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "support/eventually.h"

// POSIX's process environment, copied below into the child's.
extern char** environ;

namespace kelvane::testing {
namespace fs = std::filesystem;
namespace {

// Runs the pulseaudio program with its own folders and waits for it to return; the exit status or -1.
int run_pulseaudio(const fs::path& root, const std::vector<std::string>& args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // The caller's values for these names are dropped so that the replacements below are the only
    // ones the child sees.
    if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("PULSE_RUNTIME_PATH=") || v.starts_with("HOME=") ||
        v.starts_with("PULSE_SERVER=") || v.starts_with("XDG_CONFIG_HOME="))
      continue;
    env_text.emplace_back(v);
  }
  env_text.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  env_text.push_back("PULSE_RUNTIME_PATH=" + (root / "run/pulse").string());
  env_text.push_back("HOME=" + (root / "home").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (root / "home/.config").string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{"pulseaudio"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH; a program that cannot start answers -1, as does a child ended by a
  // signal.
  if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ended, or a zombie that nobody reaps in this container.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // It can end between the two looks: its stat then fails to open or to read (ESRCH). A stream would
  // throw from that read, out of the destructor that asks.
  const int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[1024];
  const auto n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  auto paren = text.rfind(')');
  // The state letter follows the last ')' and one blank, as in "123 (pulse audio) Z 1 …", where
  // text[paren + 2] is 'Z'.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

}  // namespace

PulseDaemon::PulseDaemon(const std::vector<std::string>& extra_sinks) {
  char tmpl[] = "/tmp/kelvane-pulse-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "could not create a runtime folder for pulseaudio";
    return;
  }
  root_ = tmpl;
  fs::create_directories(root_ / "run/pulse");
  fs::create_directories(root_ / "home/.config");
  fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> args{"--daemonize=yes", "--exit-idle-time=-1", "-n", "--use-pid-file=yes",
                                "--log-target=file:" + (root_ / "pulse.log").string(), "-L",
                                "module-null-sink sink_name=test"};
  for (const auto& sink : extra_sinks) args.insert(args.end(), {"-L", "module-null-sink sink_name=" + sink});
  args.insert(args.end(), {"-L", "module-native-protocol-unix"});
  int status = run_pulseaudio(root_, args);
  // An exit status of 0 does not by itself mean the native socket exists yet, so eventually polls
  // for it.
  bool up = status == 0 && eventually([&] { return fs::exists(root_ / "run/pulse/native"); });
  if (!up) {
    std::ifstream log(root_ / "pulse.log");
    std::string tail((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // Keeps only the last 2000 characters of the log: a 5000-character log gives substr(3000).
    error_ = fmt::format("pulseaudio could not start (exit status {}); is the pulseaudio package installed? {}",
                         status, tail.substr(tail.size() > 2000 ? tail.size() - 2000 : 0));
  }
}

PulseDaemon::~PulseDaemon() {
  if (root_.empty()) return;
  pid_t pid = 0;
  // The pid is read before --kill runs; a missing pid file leaves pid at 0, which skips the
  // SIGKILL fallback.
  std::ifstream(root_ / "run/pulse/pid") >> pid;
  run_pulseaudio(root_, {"--kill"});
  // Should --kill not reach it, the pid file named it.
  if (pid > 0 && !eventually([&] { return gone(pid); }, std::chrono::seconds(3))) kill(pid, SIGKILL);
  std::error_code ec;
  // The error_code overload keeps remove_all from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

std::string PulseDaemon::server() const { return "unix:" + (root_ / "run/pulse/native").string(); }

void PulseDaemon::use() const { setenv("PULSE_SERVER", server().c_str(), 1); }

std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen(("pactl " + args).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kelvane::testing
