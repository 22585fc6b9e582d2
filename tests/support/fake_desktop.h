#pragma once
// The window manager's part of an X desktop, played by a test or benchmark on a connection of its own:
// the EWMH check window, the client list and `_NET_ACTIVE_WINDOW`. Header-only: the benchmarks use it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kelvane::testing {

class FakeDesktop {
 public:
  explicit FakeDesktop(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    root_ = DefaultRootWindow(d_);
    check_ = XCreateSimpleWindow(d_, root_, 0, 0, 1, 1, 0, 0, 0);
    set_window(check_, "_NET_SUPPORTING_WM_CHECK", check_);
  }
  ~FakeDesktop() { XCloseDisplay(d_); }

  void set_manager(bool present) {
    if (present)
      set_window(root_, "_NET_SUPPORTING_WM_CHECK", check_);
    else
      XDeleteProperty(d_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
    XSync(d_, False);
  }
  Window add_window(pid_t pid, const std::string& title, const std::vector<unsigned long>& icon = {}) {
    Window w = XCreateSimpleWindow(d_, root_, 0, 0, 10, 10, 0, 0, 0);
    long p = pid;
    XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&p), 1);
    XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    if (!icon.empty())
      XChangeProperty(d_, w, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    add_client(w);
    return w;
  }
  // A window another client made, as the window manager takes it into its client list.
  void add_client(Window w) {
    clients_.push_back(static_cast<long>(w));
    XChangeProperty(d_, root_, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(clients_.data()), static_cast<int>(clients_.size()));
    XSync(d_, False);
  }
  // Several windows in one go: the last is the one left in front.
  void activate(std::initializer_list<Window> windows) {
    for (auto w : windows) set_window(root_, "_NET_ACTIVE_WINDOW", w);
    XSync(d_, False);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  void set_window(Window on, const char* name, Window value) {
    long v = static_cast<long>(value);
    XChangeProperty(d_, on, atom(name), XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
  }
  Display* d_;
  Window root_, check_;
  std::vector<long> clients_;
};

}  // namespace kelvane::testing
