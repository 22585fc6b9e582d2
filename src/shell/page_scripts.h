#pragma once
// Scripts the window adds to every page at document start.
#include <string>

namespace kelvane {

// Defines window.__KELVANE__ = {invoke, listen, unlisten} over the "kelvane" script message handler
// and window.__KELVANE_RECEIVE__(text), through which the shell hands replies and events back. The
// messages are decoded by the page's own bridge_protocol.js, embedded at configure time.
std::string bridge_script();

// Groups of browser shortcuts that the blocking script can stop (bits of its flag word).
namespace shortcut_groups {
inline constexpr unsigned kFind = 0x001;
inline constexpr unsigned kCaretBrowsing = 0x002;
inline constexpr unsigned kDevTools = 0x004;
inline constexpr unsigned kDownloads = 0x008;
inline constexpr unsigned kFocusMove = 0x010;
inline constexpr unsigned kReload = 0x020;
inline constexpr unsigned kSource = 0x040;
inline constexpr unsigned kOpen = 0x080;
inline constexpr unsigned kPrint = 0x100;
inline constexpr unsigned kContextMenu = 0x200;
// Everything but the developer tools.
inline constexpr unsigned kDefault = 0x3fb;
}  // namespace shortcut_groups

// Prevents the default action of the listed shortcuts (the page still receives the events).
std::string shortcut_block_script(unsigned flags);

// Hands links to other origins (target "_blank", or clicked with Ctrl or Shift) to the system opener.
std::string opener_link_script();

}  // namespace kelvane
