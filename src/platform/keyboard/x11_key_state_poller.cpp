#include "platform/keyboard/x11_key_state_poller.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kelvane::platform {

std::uint8_t virtual_key_for_keysym(unsigned long ks) {
  if (ks >= XK_a && ks <= XK_z) return vk::letter(static_cast<char>('A' + (ks - XK_a)));
  if (ks >= XK_A && ks <= XK_Z) return vk::letter(static_cast<char>('A' + (ks - XK_A)));
  if (ks >= XK_0 && ks <= XK_9) return vk::digit(static_cast<int>(ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F24) return vk::function_key(static_cast<int>(ks - XK_F1) + 1);
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<std::uint8_t>(vk::kNumpad0 + (ks - XK_KP_0));
  switch (ks) {
    case XK_BackSpace: return vk::kBack;
    case XK_Tab: case XK_ISO_Left_Tab: return vk::kTab;
    case XK_Return: return vk::kReturn;
    case XK_KP_Enter: return vk::kNumpadEnter;
    case XK_Pause: return vk::kPause;
    case XK_Caps_Lock: return vk::kCapital;
    case XK_Escape: return vk::kEscape;
    case XK_space: return vk::kSpace;
    case XK_Prior: return vk::kPrior;
    case XK_Next: return vk::kNext;
    case XK_End: return vk::kEnd;
    case XK_Home: return vk::kHome;
    case XK_Left: return vk::kLeft;
    case XK_Up: return vk::kUp;
    case XK_Right: return vk::kRight;
    case XK_Down: return vk::kDown;
    case XK_Print: return vk::kSnapshot;
    case XK_Insert: return vk::kInsert;
    case XK_Delete: return vk::kDelete;
    case XK_Super_L: return vk::kLWin;
    case XK_Super_R: return vk::kRWin;
    case XK_Menu: return vk::kApps;
    case XK_KP_Multiply: return vk::kMultiply;
    case XK_KP_Add: return vk::kAdd;
    case XK_KP_Separator: return vk::kSeparator;
    case XK_KP_Subtract: return vk::kSubtract;
    case XK_KP_Decimal: return vk::kDecimal;
    case XK_KP_Divide: return vk::kDivide;
    case XK_KP_Equal: return vk::kNumpadEqual;
    case XK_Num_Lock: return vk::kNumLock;
    case XK_Scroll_Lock: return vk::kScroll;
    case XK_Shift_L: return vk::kLShift;
    case XK_Shift_R: return vk::kRShift;
    case XK_Control_L: return vk::kLControl;
    case XK_Control_R: return vk::kRControl;
    case XK_Alt_L: case XK_Meta_L: return vk::kLMenu;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return vk::kRMenu;  // AltGr
    case XK_semicolon: return vk::kOem1;
    case XK_equal: return vk::kOemPlus;
    case XK_comma: return vk::kOemComma;
    case XK_minus: return vk::kOemMinus;
    case XK_period: return vk::kOemPeriod;
    case XK_slash: return vk::kOem2;
    case XK_grave: return vk::kOem3;
    case XK_bracketleft: return vk::kOem4;
    case XK_backslash: return vk::kOem5;
    case XK_bracketright: return vk::kOem6;
    case XK_apostrophe: return vk::kOem7;
    default: return 0;
  }
}

namespace {

// Xlib's own handling of a broken connection prints a line and ends the process. For the displays
// of these sources the handler returns instead, and the source reports the loss; every other
// display keeps whatever handler was there before.
std::mutex g_ours_mutex;
std::set<Display*> g_ours;
XIOErrorHandler g_previous = nullptr;

int on_io_error(Display* d) {
  {
    std::lock_guard lk(g_ours_mutex);
    if (g_ours.contains(d)) return 0;
  }
  return g_previous ? g_previous(d) : 0;
}

void adopt(Display* d) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous = XSetIOErrorHandler(on_io_error); });
  std::lock_guard lk(g_ours_mutex);
  g_ours.insert(d);
}

struct DisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    std::lock_guard lk(g_ours_mutex);
    g_ours.erase(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A keypad key names its digit or decimal point on its second level; that is the key it is,
// whatever Num Lock says.
std::uint8_t virtual_key_for_keycode(Display* d, KeyCode code) {
  KeySym base = XkbKeycodeToKeysym(d, code, 0, 0);
  if (base >= XK_KP_Space && base <= XK_KP_9) {
    KeySym second = XkbKeycodeToKeysym(d, code, 0, 1);
    if ((second >= XK_KP_0 && second <= XK_KP_9) || second == XK_KP_Decimal) return virtual_key_for_keysym(second);
  }
  return virtual_key_for_keysym(base);
}

constexpr std::string_view kLostText = "X display connection lost";

// One connection per display, shared by every listener of it: a thread follows the raw key events
// of all master keyboards on the root window and keeps the set of keys down, so reading it costs no
// round trip to the server.
class X11KeySource {
 public:
  static Result<std::shared_ptr<X11KeySource>> open(DisplayPtr display);
  ~X11KeySource();
  X11KeySource(const X11KeySource&) = delete;
  X11KeySource& operator=(const X11KeySource&) = delete;

  bool lost() {
    std::lock_guard lk(mutex);
    return is_lost;
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Under `mutex`:
  KeyList keys;
  std::uint64_t version = 0;
  bool is_lost = false;

 private:
  explicit X11KeySource(DisplayPtr display) : display_(std::move(display)) {}
  Result<void> begin();
  void run();
  void apply(int keycode, bool down);
  void mark_lost();
  static void on_connection_lost(Display*, void* self) { static_cast<X11KeySource*>(self)->io_broken_.store(true); }

  DisplayPtr display_;
  int xi_opcode_ = 0;
  int stop_fd_ = -1;
  std::atomic<bool> io_broken_{false};
  std::array<std::uint8_t, 256> key_of_code_{};
  std::bitset<256> down_codes_;
  std::thread thread_;
};

Result<std::shared_ptr<X11KeySource>> X11KeySource::open(DisplayPtr display) {
  std::shared_ptr<X11KeySource> source(new X11KeySource(std::move(display)));
  if (auto r = source->begin(); !r) return fail(r.error());
  return source;
}

Result<void> X11KeySource::begin() {
  Display* d = display_.get();
  // A lost connection marks this source broken instead of ending the process.
  adopt(d);
  XSetIOErrorExitHandler(d, &X11KeySource::on_connection_lost, this);
  int event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error))
    return fail("the X server has no XInput extension");
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return fail("the X server's XInput is older than 2.1");
  for (int code = 0; code < 256; ++code) key_of_code_[code] = virtual_key_for_keycode(d, static_cast<KeyCode>(code));

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  // Keys already down when listening began; events from here on correct it.
  char map[32] = {};
  XQueryKeymap(d, map);
  if (io_broken_) return fail(std::string(kLostText));
  for (int code = 0; code < 256; ++code)
    if ((map[code / 8] >> (code % 8)) & 1) apply(code, true);

  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return fail("cannot create the keyboard source's wake-up descriptor");
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start the keyboard source thread: {}", e.what()));
  }
  return {};
}

X11KeySource::~X11KeySource() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  // After an I/O error Xlib's display lock is left taken, and closing would wait on it for ever: a
  // lost connection is left as it is (its socket is gone already).
  if (io_broken_) {
    Display* d = display_.release();
    std::lock_guard lk(g_ours_mutex);
    g_ours.erase(d);
  }
}

void X11KeySource::apply(int keycode, bool down) {
  if (keycode < 0 || keycode > 255 || down_codes_.test(keycode) == down) return;
  down_codes_.set(keycode, down);
  std::bitset<256> vks;
  for (int code = 0; code < 256; ++code)
    if (down_codes_.test(code))
      if (auto key = key_of_code_[code]) vks.set(key);
  KeyList now;
  for (int key = 0; key < 256; ++key)
    if (vks.test(key)) now.push_back(static_cast<std::uint8_t>(key));
  std::lock_guard lk(mutex);
  if (now == keys) return;
  keys = std::move(now);
  ++version;
  changed.notify_all();
}

void X11KeySource::mark_lost() {
  std::lock_guard lk(mutex);
  is_lost = true;
  changed.notify_all();
}

void X11KeySource::run() {
  Display* d = display_.get();
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!io_broken_) {
    while (!io_broken_ && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(d, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
        apply(static_cast<XIRawEvent*>(cookie->data)->detail, cookie->evtype == XI_RawKeyPress);
      XFreeEventData(d, cookie);
    }
    if (io_broken_) break;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) return;  // closing: not a loss
  }
  mark_lost();
}

std::mutex g_sources_mutex;
std::map<std::string, std::weak_ptr<X11KeySource>> g_sources;

Result<std::shared_ptr<X11KeySource>> shared_source(const std::optional<std::string>& display) {
  const char* name = display ? display->c_str() : nullptr;
  std::string key = XDisplayName(name);
  std::lock_guard lk(g_sources_mutex);
  if (auto found = g_sources[key].lock(); found && !found->lost()) return found;
  DisplayPtr d(XOpenDisplay(name));
  if (!d) {
    if (key.empty()) return fail("cannot open X display: DISPLAY is not set");
    return fail(fmt::format("cannot open X display \"{}\"", key));
  }
  auto source = X11KeySource::open(std::move(d));
  if (source) g_sources[key] = *source;
  return source;
}

class X11KeyStatePoller : public KeyStatePoller {
 public:
  explicit X11KeyStatePoller(std::shared_ptr<X11KeySource> source) : source_(std::move(source)) {}

  Result<KeyList> pressed_keys() override {
    std::lock_guard lk(source_->mutex);
    if (source_->is_lost) return fail(std::string(kLostText));
    seen_ = source_->version;
    return source_->keys;
  }

  void wait_for_change(std::chrono::steady_clock::duration) override {
    std::unique_lock lk(source_->mutex);
    source_->changed.wait(lk, [&] { return woken_ || source_->is_lost || source_->version != seen_; });
    woken_ = false;
  }

  void wake() override {
    std::lock_guard lk(source_->mutex);
    woken_ = true;
    source_->changed.notify_all();
  }

 private:
  std::shared_ptr<X11KeySource> source_;
  std::uint64_t seen_ = 0;
  bool woken_ = false;  // under the source's mutex
};

}  // namespace

Result<std::unique_ptr<KeyStatePoller>> open_x11_key_state_poller(std::optional<std::string> display) {
  auto source = shared_source(display);
  if (!source) return fail(source.error());
  return std::make_unique<X11KeyStatePoller>(std::move(*source));
}

PollerFactory default_poller_factory() {
  return [] { return open_x11_key_state_poller(); };
}

}  // namespace kelvane::platform
