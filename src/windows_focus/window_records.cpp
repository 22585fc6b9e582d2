/*
 * Builds WindowInfo records from the platform's window facts and the process behind each pid. It
 * also decides which desktop processes are never reported, and lists windows with one record per
 * process. enumerate_windows and get_foreground_app both go through window_info_of, so their
 * records share the title fallback and leave the icon empty.
 */
#include "windows_focus/window_records.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "common/utf8.h"
#include "platform/focus/process_info.h"

namespace kelvane::windows_focus {
namespace {

// should_ignore_process matches these against the whole process name, ignoring letter case; the
// array's declared size equals the number of names listed.
constexpr std::array<std::string_view, 16> kIgnoredProcesses = {
    "explorer.exe", "dwm.exe", "winlogon.exe", "ShellExperienceHost.exe", "StartMenuExperienceHost.exe",
    "SearchUI.exe", "cortana.exe", "ApplicationFrameHost.exe",
    // The Linux desktops' shells, panels and desktop windows.
    "gnome-shell", "plasmashell", "xfdesktop", "xfce4-panel", "mate-panel", "lxpanel", "cinnamon", "budgie-panel"};

// Every ignored name is ASCII, and no other character lower-cases to an ASCII letter that occurs
// in them, so ASCII lower-casing decides as Unicode's would.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

WindowInfo window_info_of(const platform::WindowFacts& facts) {
  // The process's name and path come from the window's pid, not from the window itself.
  auto process = platform::process_info(facts.pid);
  // Only an empty title becomes "Unknown"; a title made of spaces is kept here and dropped only by
  // enumerate_windows.
  return WindowInfo{std::move(process.name), facts.title.empty() ? "Unknown" : facts.title, facts.pid,
                    std::move(process.path), std::nullopt};
}

bool should_ignore_process(const WindowInfo& info) {
  auto name = ascii_lower(info.process_name);
  // Both sides are lowered, so a process named "Explorer.EXE" matches "explorer.exe".
  return std::ranges::any_of(kIgnoredProcesses, [&](std::string_view n) { return ascii_lower(n) == name; });
}

std::vector<WindowInfo> enumerate_windows() {
  std::map<std::uint32_t, WindowInfo> by_pid;
  for (const auto& facts : platform::client_windows()) {
    // The first titled window of each pid wins; later windows of that process are skipped before
    // any process lookup.
    if (facts.title.empty() || by_pid.contains(facts.pid)) continue;
    auto info = window_info_of(facts);
    // A blank title is dropped after the lookup without recording the pid, so a later window of
    // the same process can still be taken.
    if (utf8::is_blank(info.window_title)) continue;
    by_pid.emplace(facts.pid, std::move(info));
  }
  std::vector<WindowInfo> out;
  for (auto& [pid, info] : by_pid) out.push_back(std::move(info));
  // The map yields records in pid order, and the stable sort keeps that order among equal names,
  // so two "bash" records stay pid 12 before pid 40.
  std::ranges::stable_sort(out, {}, &WindowInfo::process_name);
  return out;
}

std::optional<WindowInfo> get_foreground_app() {
  auto facts = platform::foreground_window();
  // With no foreground window the result is empty, not an "Unknown" record.
  if (!facts) return std::nullopt;
  return window_info_of(*facts);
}

}  // namespace kelvane::windows_focus
