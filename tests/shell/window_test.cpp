// The real program under its own Xvfb: the window opens at 1200 x 800 with its icon and paints
// something, and termination ends it cleanly with status 0, the loopback door's clients included.
#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// After gtest: Xlib defines Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace {

// Children write to /dev/null: an orphan holding the test's output pipe would keep CTest waiting.
// `out_fd`, when given, becomes the child's standard output.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env_extra, int pass_fd = -1, int out_fd = -1) {
  // A variable given here replaces the inherited one: the first of two names is the one a child reads.
  auto overridden = [&](std::string_view entry) {
    auto name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> a, en;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) en.push_back(s.data());
  en.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), en.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Stops a child on every way out of the test, a failed assertion included.
struct Child {
  pid_t pid;
  ~Child() { stop(); }
  // SIGTERM, then the wait status; one that ignores it for 5 s is killed and reported as such.
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        return status;
      }
      usleep(50'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = 0;
    return status;
  }
};

bool exited_cleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Xvfb picks a free display itself and writes its number to fd 3. -noreset: it never starts over
// between two clients, which hangs up on one connecting meanwhile.
std::string read_display(int fd) {
  std::string text;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') text += c;
  return text.empty() ? "" : ":" + text;
}

// Windows come and go while the tree is walked; a vanished one is not an error here.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

Window find_named(Display* d, Window w, const char* name) {
  char* n = nullptr;
  if (XFetchName(d, w, &n) && n) {
    bool match = std::string(n) == name;
    XFree(n);
    XWindowAttributes attr;
    if (match && XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_named(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_.pid = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1400x1000x24"}, {}, fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb_.pid, 0);
    display_name_ = read_display(fds[0]);
    close(fds[0]);
    ASSERT_FALSE(display_name_.empty());
    XSetErrorHandler(ignore_x_errors);
    ASSERT_TRUE(kelvane::testing::eventually([&] { return (display_ = XOpenDisplay(display_name_.c_str())) != nullptr; },
                                             std::chrono::seconds(10), std::chrono::milliseconds(50)));
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    start_bus();
  }
  // A session bus of the test's own that offers no services: without one, the web view has the
  // accessibility bus started for it, and that daemon outlives the program and the test.
  void start_bus() {
    auto socket = root_ / "bus";
    std::ofstream(root_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                         "<busconfig><type>session</type><listen>unix:path="
                                      << socket.string()
                                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n";
    bus_.pid = spawn({"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--nopidfile"},
                     {});
    ASSERT_GT(bus_.pid, 0);
    ASSERT_TRUE(kelvane::testing::eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10),
                                             std::chrono::milliseconds(20)));
    bus_address_ = "unix:path=" + socket.string();
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path runtime() const { return root_ / "runtime"; }
  std::vector<std::string> env() const {
    // A state folder of the test's own: the single-instance guard lives there.
    return {"DISPLAY=" + display_name_, "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(), "XDG_RUNTIME_DIR=" + runtime().string(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "NO_AT_BRIDGE=1"};
  }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("kelvane-window-" + std::to_string(getpid()));
  Child xvfb_{0};
  Child bus_{0};
  std::string bus_address_;
  std::string display_name_;
  Display* display_ = nullptr;
};

long icon_width(Display* d, Window w) {
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long width = 0;
  if (XGetWindowProperty(d, w, icon, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 2)
    width = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return width;
}

TEST_F(Program, WindowOpensAt1200x800WithItsIconPaintsAndEndsCleanly) {
  Display* d = display_;
  Child app{spawn({KELVANE_EXECUTABLE}, env())};
  ASSERT_GT(app.pid, 0);

  Window w = 0;
  EXPECT_TRUE(kelvane::testing::eventually([&] { return (w = find_named(d, DefaultRootWindow(d), "Kelvane")) != 0; },
                                           std::chrono::seconds(20), std::chrono::milliseconds(100)));
  if (w) {
    XWindowAttributes attr{};
    XGetWindowAttributes(d, w, &attr);
    EXPECT_EQ(attr.width, 1200);
    EXPECT_EQ(attr.height, 800);
    EXPECT_EQ(icon_width(d, w), 32);
    // The page has painted once the window shows more than a flat colour: until the page's first
    // frame it is one, the page's background.
    bool painted = kelvane::testing::eventually(
        [&] {
          XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1200, 800, AllPlanes, ZPixmap);
          if (!img) return false;
          std::set<unsigned long> colours;
          for (int y = 0; y < 800; y += 4)
            for (int x = 0; x < 1200; x += 4) colours.insert(XGetPixel(img, x, y));
          XDestroyImage(img);
          return colours.size() > 8;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
    EXPECT_TRUE(painted);
  }
  EXPECT_TRUE(exited_cleanly(app.stop()));
}

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// The address line that the loopback door prints once it listens.
std::string read_address(int fd) {
  std::string text;
  char c = 0;
  const std::string marker = "[Shell] Loopback bridge at ";
  while (read(fd, &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    if (text.rfind(marker, 0) == 0) return text.substr(marker.size());
    text.clear();
  }
  return "";
}

// A termination that meets runtime threads busy with a connected client: each stop ends with status
// 0, never by a signal. Repeated, because the fault it guards against shows in a fraction of stops.
TEST_F(Program, TerminationWithALoopbackClientConnectedExitsCleanly) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Child app{spawn({KELVANE_EXECUTABLE, "--loopback-bridge"}, env(), -1, out[1])};
    close(out[1]);
    ASSERT_GT(app.pid, 0);
    std::string address = read_address(out[0]);  // http://127.0.0.1:<port>/?token=<token>
    ASSERT_FALSE(address.empty());
    auto port_at = address.find(':', 7) + 1;
    std::string port = address.substr(port_at, address.find('/', port_at) - port_at);
    std::string token = address.substr(address.find("token=") + 6);

    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(boost::beast::http::field::origin, "http://127.0.0.1:" + port);
    }));
    ws.handshake("127.0.0.1:" + port, "/bridge?token=" + token);
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"get_platform","args":{}})")));
    boost::beast::flat_buffer reply;
    ws.read(reply);
    EXPECT_NE(boost::beast::buffers_to_string(reply.data()).find("linux"), std::string::npos);
    // Still in flight when the signal comes.
    for (int i = 2; i < 10; ++i)
      ws.write(asio::buffer(R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_platform","args":{}})"));

    EXPECT_TRUE(exited_cleanly(app.stop()));
    close(out[0]);  // only now: a write to a closed pipe would end the program by SIGPIPE
  }
}

}  // namespace
