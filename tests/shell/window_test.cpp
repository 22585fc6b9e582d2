// The real program under its own Xvfb: the window opens at 1200 x 800 and paints something.
#include <gtest/gtest.h>
// After gtest: Xlib defines Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace {

// Children write to /dev/null: an orphan holding the test's output pipe would keep CTest waiting.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env_extra, int pass_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> a, en;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) en.push_back(s.data());
  en.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        return;
      }
      usleep(50'000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

// Xvfb picks a free display itself and writes its number to fd 3.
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

TEST(Window, OpensAt1200x800AndPaints) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child xvfb{spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1400x1000x24"}, {}, fds[1])};
  close(fds[1]);
  ASSERT_GT(xvfb.pid, 0);
  std::string name = read_display(fds[0]);
  close(fds[0]);
  ASSERT_FALSE(name.empty());
  XSetErrorHandler(ignore_x_errors);
  Display* d = nullptr;
  ASSERT_TRUE(kelvane::testing::eventually([&] { return (d = XOpenDisplay(name.c_str())) != nullptr; },
                                           std::chrono::seconds(10), std::chrono::milliseconds(50)));
  auto data = std::filesystem::temp_directory_path() / ("kelvane-window-" + std::to_string(getpid()));
  Child app{spawn({KELVANE_EXECUTABLE}, {"DISPLAY=" + name, "XDG_DATA_HOME=" + data.string()})};
  ASSERT_GT(app.pid, 0);

  Window w = 0;
  EXPECT_TRUE(kelvane::testing::eventually([&] { return (w = find_named(d, DefaultRootWindow(d), "Kelvane")) != 0; },
                                           std::chrono::seconds(20), std::chrono::milliseconds(100)));
  if (w) {
    XWindowAttributes attr{};
    XGetWindowAttributes(d, w, &attr);
    EXPECT_EQ(attr.width, 1200);
    EXPECT_EQ(attr.height, 800);
    // The page has painted once part of the screen is no longer the empty root.
    bool painted = kelvane::testing::eventually(
        [&] {
          XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 1200, 800, AllPlanes, ZPixmap);
          if (!img) return false;
          long lit = 0;
          for (int y = 0; y < 800; y += 8)
            for (int x = 0; x < 1200; x += 8)
              if (XGetPixel(img, x, y) != 0) ++lit;
          XDestroyImage(img);
          return lit > 100;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
    EXPECT_TRUE(painted);
  }
  app.stop();
  XCloseDisplay(d);
  std::filesystem::remove_all(data);
}

}  // namespace
