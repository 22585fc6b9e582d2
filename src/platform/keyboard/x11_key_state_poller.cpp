#include "platform/keyboard/x11_key_state_poller.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <bitset>
#include <mutex>
#include <set>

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
// of these pollers the handler returns instead, and the poller reports the loss; every other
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

class X11KeyStatePoller : public KeyStatePoller {
 public:
  explicit X11KeyStatePoller(DisplayPtr display) : display_(std::move(display)) {
    // A lost connection marks this poller broken instead of ending the process.
    adopt(display_.get());
    XSetIOErrorExitHandler(display_.get(), &X11KeyStatePoller::on_connection_lost, &lost_);
    for (int code = 0; code < 256; ++code) key_of_code_[code] = virtual_key_for_keycode(display_.get(), code);
  }

  Result<KeyList> pressed_keys() override {
    if (lost_.load()) return fail("X display connection lost");
    char map[32] = {};
    XQueryKeymap(display_.get(), map);
    if (lost_.load()) return fail("X display connection lost");
    std::bitset<256> down;
    for (int code = 0; code < 256; ++code)
      if ((map[code / 8] >> (code % 8)) & 1)
        if (auto key = key_of_code_[code]) down.set(key);
    KeyList keys;
    for (int key = 0; key < 256; ++key)
      if (down.test(key)) keys.push_back(static_cast<std::uint8_t>(key));
    return keys;
  }

 private:
  static void on_connection_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

  std::atomic<bool> lost_{false};
  DisplayPtr display_;
  std::array<std::uint8_t, 256> key_of_code_{};
};

}  // namespace

Result<std::unique_ptr<KeyStatePoller>> open_x11_key_state_poller(std::optional<std::string> display) {
  const char* name = display ? display->c_str() : nullptr;
  DisplayPtr d(XOpenDisplay(name));
  if (!d) {
    std::string shown = name ? name : XDisplayName(nullptr);
    if (shown.empty()) return fail("cannot open X display: DISPLAY is not set");
    return fail(fmt::format("cannot open X display \"{}\"", shown));
  }
  return std::make_unique<X11KeyStatePoller>(std::move(d));
}

}  // namespace kelvane::platform
