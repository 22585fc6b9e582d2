// The real program under its own Xvfb: the window opens at 1200 x 800 and paints something.
#include <gtest/gtest.h>
// After gtest: Xlib defines Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace {

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env_extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> a, en;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) en.push_back(s.data());
  en.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), en.data()) != 0) return -1;
  return pid;
}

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
  int display = 100 + getpid() % 400;
  std::string name = ":" + std::to_string(display);
  pid_t xvfb = spawn({"/usr/bin/Xvfb", name, "-nolisten", "tcp", "-screen", "0", "1400x1000x24"}, {});
  ASSERT_GT(xvfb, 0);
  Display* d = nullptr;
  ASSERT_TRUE(kelvane::testing::eventually([&] { return (d = XOpenDisplay(name.c_str())) != nullptr; },
                                           std::chrono::seconds(10), std::chrono::milliseconds(50)));
  auto data = std::filesystem::temp_directory_path() / ("kelvane-window-" + std::to_string(getpid()));
  pid_t app = spawn({KELVANE_EXECUTABLE}, {"DISPLAY=" + name, "XDG_DATA_HOME=" + data.string()});
  ASSERT_GT(app, 0);

  Window w = 0;
  EXPECT_TRUE(kelvane::testing::eventually([&] { return (w = find_named(d, DefaultRootWindow(d), "Kelvane")) != 0; },
                                           std::chrono::seconds(20), std::chrono::milliseconds(100)));
  if (w) {
    XWindowAttributes attr;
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
  kill(app, SIGTERM);
  waitpid(app, nullptr, 0);
  XCloseDisplay(d);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::filesystem::remove_all(data);
}

}  // namespace
