/*
 * Runs a throwaway OBS Studio for tests. ObsStudio::start fills a temporary HOME with a global
 * configuration that enables the WebSocket server on a chosen loopback port with the given
 * password, plus a scene collection and a profile. It then starts Xvfb, reads its display number,
 * starts OBS on that display and polls the port until it accepts a connection. Any failure returns
 * nothing and puts the reason in why_not. The object owns both process ids and the HOME: stop,
 * also run by the destructor, ends OBS and Xvfb and deletes the HOME, while kill_obs ends only
 * OBS.
 */
#include "obs_studio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/environment.h"

namespace kelvane::testing {

namespace fs = std::filesystem;

namespace {

// Walks PATH in order and returns the first executable match, skipping empty entries; if PATH is
// unset, a short default list is searched.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A port nobody listens on right now; OBS binds every address, so we ask the loopback one.
std::uint16_t free_port() {
  // The address is zeroed, so the bind asks for port 0 and the kernel picks a free one, which
  // getsockname reads back. Any failure yields 0.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// A successful TCP connect on loopback is taken as the WebSocket server being up.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string global_ini(std::uint16_t port, const std::string& password) {
  return fmt::format(
      "[General]\n"
      "Pre19Defaults=false\n"
      "Pre21Defaults=false\n"
      "Pre23Defaults=false\n"
      "Pre24.1Defaults=false\n"
      "FirstRun=true\n"
      "LastVersion=486539264\n"
      "EnableAutoUpdates=false\n"
      "\n"
      "[Basic]\n"
      "Profile=Untitled\n"
      "ProfileDir=Untitled\n"
      "SceneCollection=Untitled\n"
      "SceneCollectionFile=Untitled\n"
      "\n"
      "[OBSWebSocket]\n"
      "FirstLoad=false\n"
      "ServerEnabled=true\n"
      "ServerPort={}\n"
      "AlertsEnabled=false\n"
      "AuthRequired=true\n"
      "ServerPassword={}\n",
      port, password);
}

// The scene collection OBS starts with: a scene holding a group, which holds one colour source.
// Groups cannot be made through obs-websocket, so the collection brings one.
std::string scene_collection() {
  // Both the current and the program scene are the main scene; the group has a 64x64 custom size,
  // matching its colour source.
  return R"({"name": "Untitled", "current_scene": "Kelvane Main", "current_program_scene": "Kelvane Main",
  "scene_order": [{"name": "Kelvane Main"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Kelvane Main",
     "settings": {"id_counter": 1, "custom_size": false, "items": [{"name": "Kelvane Group", "id": 1, "visible": true}]}},
    {"id": "group", "versioned_id": "group", "name": "Kelvane Group",
     "settings": {"id_counter": 1, "custom_size": true, "cx": 64, "cy": 64,
                  "items": [{"name": "Kelvane Grouped", "id": 1, "visible": true}]}},
    {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Kelvane Grouped",
     "settings": {"width": 64, "height": 64}}
  ]})";
}

// A small canvas at a low frame rate keeps software rendering and encoding cheap while recording; the
// recording has an encoder of its own, since OBS cannot pause one that shares the stream's.
std::string profile(const fs::path& recordings) {
  return fmt::format(
      "[General]\n"
      "Name=Untitled\n"
      "\n"
      "[Output]\n"
      "Mode=Advanced\n"
      "\n"
      "[AdvOut]\n"
      "RecType=Standard\n"
      "RecFilePath={}\n"
      "RecFormat=mkv\n"
      "RecEncoder=obs_x264\n"
      "RecTracks=1\n"
      "\n"
      "[Video]\n"
      "BaseCX=320\n"
      "BaseCY=180\n"
      "OutputCX=320\n"
      "OutputCY=180\n"
      "FPSType=1\n"
      "FPSInt=10\n",
      recordings.string());
}

// Starts `args` with its output appended to `log`; -1 and the reason in `why_not` on failure.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& log, std::string& why_not) {
  // stdin reads from /dev/null and stdout appends to the log; stderr is duplicated from stdout, so
  // both streams land in the same file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  pid_t pid = -1;
  // posix_spawn runs argv[0] as a path without searching PATH, which is why callers pass the full
  // paths found by find_program.
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) {
    why_not = fmt::format("could not start {}: {}", args[0], std::strerror(rc));
    return -1;
  }
  return pid;
}

void end_process(pid_t& pid, int signal) {
  // A pid of 0 or less means there is no process. Resetting it to -1 after waiting makes later
  // calls do nothing, e.g. the destructor's stop after kill_obs.
  if (pid <= 0) return;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// With WNOHANG, waitpid returns 0 while the child still runs, so only a real exit matches the pid;
// the exited child is reaped here.
bool has_exited(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// The display number Xvfb writes to `fd` once it is ready.
std::optional<int> read_display(int fd, std::chrono::seconds within) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + within;
  // Reads until a newline arrives or the deadline passes, polling in 200 ms steps so the deadline
  // is rechecked.
  while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    auto n = ::read(fd, buf, sizeof buf);
    // End of file, meaning Xvfb closed the pipe, or a read error stops the loop.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.empty() || text.find('\n') == std::string::npos) return std::nullopt;
  // atoi parses the leading digits, e.g. "1\n" gives display 1.
  return std::atoi(text.c_str());
}

}  // namespace

std::optional<ObsStudio> ObsStudio::start(const std::string& password, std::string& why_not,
                                          std::chrono::seconds ready_within) {
  auto obs = find_program("obs");
  auto xvfb = find_program("Xvfb");
  if (!obs || !xvfb) {
    why_not = "OBS Studio or Xvfb is not installed (Debian packages obs-studio, xvfb)";
    return std::nullopt;
  }

  ObsStudio s;
  std::string tmpl = (fs::temp_directory_path() / "kelvane-obs-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    why_not = "could not make a temporary HOME";
    return std::nullopt;
  }
  // The port is picked before OBS starts because it is written into global.ini.
  s.home_ = tmpl;
  s.port_ = free_port();
  fs::create_directories(s.home_ / ".config" / "obs-studio");
  // HOME and XDG_CONFIG_HOME point OBS at these files when it is spawned below.
  std::ofstream(s.home_ / ".config" / "obs-studio" / "global.ini") << global_ini(s.port_, password);
  fs::create_directories(s.home_ / ".config" / "obs-studio" / "basic" / "scenes");
  std::ofstream(s.home_ / ".config" / "obs-studio" / "basic" / "scenes" / "Untitled.json") << scene_collection();
  fs::create_directories(s.recordings());
  fs::create_directories(s.home_ / ".config" / "obs-studio" / "basic" / "profiles" / "Untitled");
  std::ofstream(s.home_ / ".config" / "obs-studio" / "basic" / "profiles" / "Untitled" / "basic.ini")
      << profile(s.recordings());

  // Xvfb picks a free display itself and writes its number to the pipe once it serves.
  int fds[2];
  if (::pipe(fds) != 0) {
    why_not = "could not make a pipe for Xvfb";
    return std::nullopt;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  s.xvfb_ = spawn({xvfb->string(), "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp"},
                  environment_with({}), s.home_ / "xvfb.log", why_not);
  ::close(fds[1]);
  auto display = s.xvfb_ > 0 ? read_display(fds[0], std::chrono::seconds(15)) : std::nullopt;
  ::close(fds[0]);
  if (!display) {
    // A spawn failure has already set why_not; returning here destroys s, whose destructor stops
    // Xvfb and removes the HOME.
    if (why_not.empty()) why_not = "Xvfb did not report a display";
    return std::nullopt;
  }

  // --multi: another OBS Studio running on the machine would otherwise hold this one at its
  // "already running" dialog, and its WebSocket server would never listen.
  auto home = s.home_.string();
  // Each OBS variable is passed through environment_with.
  s.obs_ = spawn({obs->string(), "--multi", "--disable-shutdown-check", "--disable-updater"},
                 environment_with({"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "DISPLAY=:" +
                                   std::to_string(*display), "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb"}),
                 s.home_ / "obs.log", why_not);
  if (s.obs_ <= 0) return std::nullopt;

  auto deadline = std::chrono::steady_clock::now() + ready_within;
  // Each round first checks whether OBS has exited and then the deadline, sleeping 200 ms between
  // attempts.
  while (!accepts_connections(s.port_)) {
    int status = 0;
    if (has_exited(s.obs_, status)) {
      // The process was already reaped by has_exited, so the pid is cleared to keep stop from
      // signalling or waiting on it.
      s.obs_ = -1;
      why_not = fmt::format("OBS Studio exited during start-up (wait status {}); its output ends with:\n{}", status,
                            s.log_tail());
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why_not = fmt::format("OBS Studio's WebSocket server did not listen on port {} within {} s; output:\n{}",
                            s.port_, ready_within.count(), s.log_tail());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The moved-from object is left holding nothing, so its destructor ends no process and deletes
  // no HOME.
  return s;
}

// The pids and HOME are taken over and reset in other, so only one of the two objects ever stops
// them.
ObsStudio::ObsStudio(ObsStudio&& other) noexcept
    : home_(std::exchange(other.home_, {})),
      xvfb_(std::exchange(other.xvfb_, -1)),
      obs_(std::exchange(other.obs_, -1)),
      port_(other.port_) {}

ObsStudio::~ObsStudio() { stop(); }

// SIGKILL leaves OBS no chance to close its connections.
void ObsStudio::kill_obs() { end_process(obs_, SIGKILL); }

void ObsStudio::stop() {
  end_process(obs_, SIGKILL);
  end_process(xvfb_, SIGTERM);
  // Errors while removing the HOME are ignored.
  if (!home_.empty()) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

std::string ObsStudio::log_tail(std::size_t lines) const {
  std::ifstream in(home_ / "obs.log");
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += l + "\n";
  return out;
}

}  // namespace kelvane::testing
