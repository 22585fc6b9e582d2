#include "platform/focus/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "common/log.h"
#include "common/utf8.h"
#include "platform/focus/process_info.h"
#include "platform/focus/window_icon.h"

namespace kelvane::platform {
namespace {

// Xlib ends the process when a connection breaks, unless both its handlers return: for the
// connections opened here they do, and the watcher reports the loss. Others keep the handler that was
// there. A broken connection keeps Xlib's display lock taken by the thread that met the break, so only
// that thread can close it.
struct FocusDisplays {
  std::mutex mutex;
  std::set<Display*> open;
};
// Never destroyed: a query on the blocking pool may still close its connection while the process exits.
FocusDisplays& focus_displays() {
  static auto* displays = new FocusDisplays();
  return *displays;
}
XIOErrorHandler g_focus_previous_handler = nullptr;
XErrorHandler g_focus_previous_error_handler = nullptr;

bool is_focus_display(Display* d) {
  auto& displays = focus_displays();
  std::lock_guard lk(displays.mutex);
  return displays.open.contains(d);
}

int focus_io_error(Display* d) {
  if (is_focus_display(d)) return 0;
  return g_focus_previous_handler ? g_focus_previous_handler(d) : 0;
}

// A window can go away between two requests; its errors are expected here and ignored.
int focus_x_error(Display* d, XErrorEvent* e) {
  if (is_focus_display(d)) return 0;
  return g_focus_previous_error_handler ? g_focus_previous_error_handler(d, e) : 0;
}

struct FocusDisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    auto& displays = focus_displays();
    std::lock_guard lk(displays.mutex);
    displays.open.erase(d);
  }
};
using FocusDisplay = std::unique_ptr<Display, FocusDisplayCloser>;

void ignore_break(Display*, void*) {}

// Every query's connection is opened, used and closed on one thread, so a break midway is only a
// failed query.
FocusDisplay open_focus_display() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_focus_previous_handler = XSetIOErrorHandler(focus_io_error);
    g_focus_previous_error_handler = XSetErrorHandler(focus_x_error);
  });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  XSetIOErrorExitHandler(d, ignore_break, nullptr);
  auto& displays = focus_displays();
  std::lock_guard lk(displays.mutex);
  displays.open.insert(d);
  return FocusDisplay(d);
}

constexpr std::string_view kLostText = "X display connection lost";

// Longest property read, in 32-bit items: an icon list of a few sizes up to 512 x 512 fits.
constexpr long kMaxItems = 1L << 20;

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;   // format 8
  std::vector<unsigned long> items;   // format 32, as Xlib hands them out (one long each)
};

std::optional<Property> read_property(Display* d, Window w, Atom name, long max_items = kMaxItems) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, max_items, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = type;
  p.format = format;
  if (data && format == 8) p.bytes.assign(data, data + count);
  if (data && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    p.items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return p;
}

std::optional<Window> window_property(Display* d, Window w, Atom name) {
  auto p = read_property(d, w, name, 1);
  if (!p || p->format != 32 || p->items.empty() || p->items[0] == None) return std::nullopt;
  return static_cast<Window>(p->items[0]);
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// The process of the client that made `w`, as the X server knows it from a local connection (the
// X-Resource extension): many programs never set `_NET_WM_PID`. 0 when the server cannot tell.
std::uint32_t creator_pid(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return 0;  // else Xlib prints a complaint
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &ids) != Success) return 0;
  std::uint32_t pid = 0;
  for (long i = 0; i < count && pid == 0; ++i)
    if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID)
      if (auto p = XResGetClientPid(&ids[i]); p > 0) pid = static_cast<std::uint32_t>(p);
  XResClientIdsDestroy(count, ids);
  return pid;
}

WindowFacts facts_of(Display* d, Window w) {
  WindowFacts f;
  auto name = read_property(d, w, atom(d, "_NET_WM_NAME"), 4096);
  if (!name || name->format != 8 || name->bytes.empty()) name = read_property(d, w, XA_WM_NAME, 4096);
  if (name && name->format == 8)
    f.title = repair_title(std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()));
  if (auto pid = read_property(d, w, atom(d, "_NET_WM_PID"), 1);
      pid && pid->format == 32 && !pid->items.empty() && pid->items[0] <= 0xFFFFFFFFu)
    f.pid = static_cast<std::uint32_t>(pid->items[0]);
  else
    f.pid = creator_pid(d, w);
  return f;
}

std::optional<Window> active_window(Display* d) {
  return window_property(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"));
}

std::vector<Window> client_list(Display* d) {
  Window root = DefaultRootWindow(d);
  std::vector<Window> out;
  if (auto p = read_property(d, root, atom(d, "_NET_CLIENT_LIST_STACKING")); p && p->format == 32) {
    for (auto w : p->items) out.push_back(static_cast<Window>(w));
    return out;
  }
  if (auto p = read_property(d, root, atom(d, "_NET_CLIENT_LIST")); p && p->format == 32) {
    for (auto w : p->items) out.push_back(static_cast<Window>(w));
    return out;
  }
  Window root_back = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_back, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable) out.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return out;
}

// An EWMH window manager names a check window on the root that names itself again.
bool has_ewmh_manager(Display* d) {
  Atom check = atom(d, "_NET_SUPPORTING_WM_CHECK");
  auto child = window_property(d, DefaultRootWindow(d), check);
  return child && window_property(d, *child, check) == child;
}

class X11ForegroundWatch : public ForegroundWatch {
 public:
  X11ForegroundWatch(FocusDisplay display, int stop_fd, std::function<void(WindowFacts)> on_change,
                     std::function<void(std::string)> on_lost)
      : display_(std::move(display)),
        stop_fd_(stop_fd),
        on_change_(std::move(on_change)),
        on_lost_(std::move(on_lost)) {
    active_atom_ = atom(display_.get(), "_NET_ACTIVE_WINDOW");
  }
  void begin() { thread_ = std::thread([this] { run(); }); }
  ~X11ForegroundWatch() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(stop_fd_);
  }

  static void on_broken(Display*, void* self) { static_cast<X11ForegroundWatch*>(self)->broken_.store(true); }

 private:
  void run() {
    std::string why;
    try {
      loop();
    } catch (const std::exception& e) {
      why = fmt::format("Foreground watch ended: {}", e.what());
    } catch (...) {
      why = "Foreground watch ended by an unknown error";
    }
    if (broken_) {
      // Closed here, on the thread that met the break (see above).
      display_.reset();
      why = kLostText;
    }
    if (why.empty()) return;  // stopped
    log::err("[WindowsFocusMonitor] {}", why);
    on_lost_(std::move(why));
  }

  void loop() {
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    std::optional<Window> last;
    while (!broken_) {
      bool changed = false;
      while (!broken_ && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.atom == active_atom_) changed = true;
      }
      if (broken_) break;
      // Several notices read in one go are one change: only the window now in front counts.
      if (changed) {
        auto w = active_window(d);
        if (w && w != last) on_change_(facts_of(d, *w));
        last = w;
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        // Nothing more can be read from it: as good as lost.
        broken_ = true;
        break;
      }
      if (fds[1].revents) return;
    }
  }

  FocusDisplay display_;
  int stop_fd_;
  std::function<void(WindowFacts)> on_change_;
  std::function<void(std::string)> on_lost_;
  Atom active_atom_ = None;
  std::atomic<bool> broken_{false};
  std::thread thread_;
};

template <class F>
auto with_display(F f, decltype(f(nullptr)) none) {
  auto d = open_focus_display();
  if (!d) return none;
  return f(d.get());
}

}  // namespace

std::string repair_title(std::string_view raw) {
  std::string text = utf8::lossy(raw);
  constexpr std::size_t kMaxUnits = 511;
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) {
    auto [cp, len] = utf8::next_code_point(text, pos);
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > kMaxUnits) break;
    units += need;
    pos += len;
  }
  text.resize(pos);
  return text;
}

std::optional<WindowFacts> foreground_window() {
  return with_display(
      [](Display* d) -> std::optional<WindowFacts> {
        auto w = active_window(d);
        if (!w) return std::nullopt;
        return facts_of(d, *w);
      },
      std::optional<WindowFacts>{});
}

std::vector<WindowFacts> client_windows() {
  return with_display(
      [](Display* d) {
        std::vector<WindowFacts> out;
        for (auto w : client_list(d)) out.push_back(facts_of(d, w));
        return out;
      },
      std::vector<WindowFacts>{});
}

std::optional<std::string> icon_for_executable(const std::string& executable) {
  return with_display(
      [&](Display* d) -> std::optional<std::string> {
        Atom icon_atom = atom(d, "_NET_WM_ICON");
        for (auto w : client_list(d)) {
          auto f = facts_of(d, w);
          if (process_info(f.pid).path != executable) continue;
          auto p = read_property(d, w, icon_atom);
          if (!p || p->format != 32) continue;
          if (auto pixels = icon_from_net_wm_icon(p->items)) return bmp_data_url(*pixels);
        }
        return std::nullopt;
      },
      std::optional<std::string>{});
}

Result<std::unique_ptr<ForegroundWatch>> watch_foreground(std::function<void(WindowFacts)> on_change,
                                                          std::function<void(std::string)> on_lost) {
  auto d = open_focus_display();
  if (!d) {
    const char* name = XDisplayName(nullptr);
    if (!name || !*name) return fail("cannot open X display: DISPLAY is not set");
    return fail(fmt::format("cannot open X display \"{}\"", name));
  }
  if (!has_ewmh_manager(d.get())) return fail("no EWMH window manager runs on the X display");
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return fail("cannot create the foreground watch's wake-up descriptor");
  Display* raw = d.get();
  XSelectInput(raw, DefaultRootWindow(raw), PropertyChangeMask);
  XSync(raw, False);
  auto watch = std::make_unique<X11ForegroundWatch>(std::move(d), stop_fd, std::move(on_change), std::move(on_lost));
  XSetIOErrorExitHandler(raw, &X11ForegroundWatch::on_broken, watch.get());
  try {
    watch->begin();
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start the foreground watch thread: {}", e.what()));
  }
  return std::unique_ptr<ForegroundWatch>(std::move(watch));
}

}  // namespace kelvane::platform
