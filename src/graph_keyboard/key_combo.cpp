/*
 * Maps virtual-key codes to the names used in shortcut strings and builds combination strings in
 * two directions. The first direction turns a set of pressed keys into a string. The second turns
 * a registered string into a canonical form, so both sides compare equal. Modifiers always come
 * first, in the fixed order of `kModifierOrder`, and the main key's name follows.
 */
#include "graph_keyboard/key_combo.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/keyboard/virtual_keys.h"

namespace kelvane::graph {
namespace {

namespace vk = platform::vk;

// Listener order of the modifier names: the order of their lowest virtual-key codes.
constexpr std::array<std::string_view, 4> kModifierOrder = {"Meta", "Shift", "Ctrl", "Alt"};

// The left and right keys of each modifier share one index, so LShift and RShift both count as the
// same "Shift".
std::optional<std::size_t> modifier_index(std::uint8_t key) {
  switch (key) {
    case vk::kLWin: case vk::kRWin: return 0;
    case vk::kLShift: case vk::kRShift: return 1;
    case vk::kLControl: case vk::kRControl: return 2;
    case vk::kLMenu: case vk::kRMenu: return 3;
    default: return std::nullopt;
  }
}

// The match is exact and case-sensitive, so "ctrl" is not a modifier and stays among the other
// parts.
std::optional<std::size_t> modifier_index(std::string_view name) {
  for (std::size_t i = 0; i < kModifierOrder.size(); ++i)
    if (kModifierOrder[i] == name) return i;
  return std::nullopt;
}

// The ranges rely on contiguous codes for digits, letters, F-keys and numpad digits. For example,
// `kF1 + 4` gives "F5", and only F1 to F20 are named. A key with no name returns "", which
// `is_combo_key` reads as not counted.
std::string main_key_name(std::uint8_t key) {
  if (key >= vk::k0 && key <= vk::k0 + 9) return std::string(1, static_cast<char>('0' + (key - vk::k0)));
  if (key >= vk::kA && key <= vk::kA + 25) return std::string(1, static_cast<char>('A' + (key - vk::kA)));
  if (key >= vk::kF1 && key < vk::kF1 + 20) return "F" + std::to_string(key - vk::kF1 + 1);
  if (key >= vk::kNumpad0 && key <= vk::kNumpad0 + 9) return "Numpad" + std::to_string(key - vk::kNumpad0);
  switch (key) {
    case vk::kEscape: return "Escape";
    case vk::kSpace: return "Space";
    case vk::kReturn: return "Enter";
    case vk::kTab: return "Tab";
    case vk::kUp: return "↑";
    case vk::kDown: return "↓";
    case vk::kLeft: return "←";
    case vk::kRight: return "→";
    case vk::kBack: return "BackSpace";
    case vk::kCapital: return "CapsLock";
    case vk::kHome: return "Home";
    case vk::kEnd: return "End";
    case vk::kPrior: return "PageUp";
    case vk::kNext: return "PageDown";
    case vk::kInsert: return "Insert";
    case vk::kDelete: return "Delete";
    case vk::kSubtract: return "NumpadSubtract";
    case vk::kAdd: return "NumpadAdd";
    case vk::kDivide: return "NumpadDivide";
    case vk::kMultiply: return "NumpadMultiply";
    case vk::kNumpadEqual: return "NumpadEquals";
    case vk::kNumpadEnter: return "NumpadEnter";
    case vk::kDecimal: return "NumpadDecimal";
    case vk::kOem3: return "`";
    case vk::kOemMinus: return "-";
    case vk::kOemPlus: return "=";
    case vk::kOem4: return "[";
    case vk::kOem6: return "]";
    case vk::kOem5: return "\\";
    case vk::kOem1: return ";";
    case vk::kOem7: return "'";
    case vk::kOemComma: return ",";
    case vk::kOemPeriod: return ".";
    case vk::kOem2: return "/";
    default: return {};
  }
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '+';
    out += part;
  }
  return out;
}

}  // namespace

bool is_combo_key(std::uint8_t key) { return modifier_index(key) || !main_key_name(key).empty(); }

platform::KeyList combo_keys(std::span<const std::uint8_t> keys) {
  platform::KeyList out;
  for (auto key : keys)
    if (is_combo_key(key)) out.push_back(key);
  return out;
}

// Example: keys [LShift, LControl, A] give parts Shift then Ctrl and main key "A", so the result
// is "Shift+Ctrl+A". Only the first key with a name becomes the main key; later ones are ignored.
std::string keys_to_combo(std::span<const std::uint8_t> keys) {
  std::vector<std::string_view> parts;
  std::array<bool, kModifierOrder.size()> seen{};
  std::string main;
  for (auto key : keys) {
    // A repeated modifier, such as both Shift keys held, adds its name only once.
    if (auto m = modifier_index(key)) {
      if (!seen[*m]) parts.push_back(kModifierOrder[*m]);
      seen[*m] = true;
    } else if (main.empty()) {
      main = main_key_name(key);
    }
  }
  if (!main.empty()) parts.push_back(main);
  return join(parts);
}

// Splits on every '+'. Each modifier sets its flag (duplicates collapse), while other parts keep
// their order and any repeats. For example, "Alt+Ctrl+A" gives "Ctrl+Alt+A".
std::string canonical_combo(std::string_view shortcut) {
  std::array<bool, kModifierOrder.size()> seen{};
  std::vector<std::string_view> others;
  std::size_t begin = 0;
  while (true) {
    auto end = shortcut.find('+', begin);
    auto part = shortcut.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (auto m = modifier_index(part))
      seen[*m] = true;
    else
      others.push_back(part);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < kModifierOrder.size(); ++i)
    if (seen[i]) parts.push_back(kModifierOrder[i]);
  parts.insert(parts.end(), others.begin(), others.end());
  return join(parts);
}

}  // namespace kelvane::graph
