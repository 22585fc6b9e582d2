// An X client of the kind that never sets `_NET_WM_PID`: it makes one window titled by its argument
// (WM_NAME only), writes the window's id on a line and lives until its input closes.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d || argc < 2) return 1;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XStoreName(d, w, argv[1]);
  XSync(d, False);
  std::printf("%lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
