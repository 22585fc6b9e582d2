/*
 * Turns a polled list of virtual keys into the text of a key combination. Left and right modifier
 * keys fold into one name each, and the other keys get a name from fixed ranges (digits, letters,
 * numpad digits, F1 to F20) or a fixed table. Keys with no name are dropped. keys_to_combo removes
 * repeats, sorts the modifiers and keeps the other keys in input order, then joins all with "+".
 */
#include "mox_parameters/controllers/manual/hotkey_combo.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/keyboard/virtual_keys.h"

namespace kelvane::manual {
namespace {

namespace vk = platform::vk;

// Both sides give one name, so left Control with A and right Control with A both give "Ctrl+a".
std::string_view modifier_name(std::uint8_t key) {
  switch (key) {
    case vk::kLControl: case vk::kRControl: return "Ctrl";
    case vk::kLShift: case vk::kRShift: return "Shift";
    case vk::kLMenu: case vk::kRMenu: return "Alt";
    case vk::kLWin: case vk::kRWin: return "Meta";
    default: return {};
  }
}

// Empty for a key the hotkeys do not name.
std::string key_name(std::uint8_t key) {
  // Relies on the digit codes being contiguous from k0: k0 + 7 gives "7".
  if (key >= vk::k0 && key <= vk::k0 + 9) return std::string(1, static_cast<char>('0' + (key - vk::k0)));
  // Letters come out lower case: kA + 2 gives "c".
  if (key >= vk::kA && key <= vk::kA + 25) return std::string(1, static_cast<char>('a' + (key - vk::kA)));
  // kNumpad0 + 3 gives "Numpad3".
  if (key >= vk::kNumpad0 && key <= vk::kNumpad0 + 9) return "Numpad" + std::to_string(key - vk::kNumpad0);
  // The bound is exclusive, so kF1 + 19 is the last key named, as "F20".
  if (key >= vk::kF1 && key < vk::kF1 + 20) return "F" + std::to_string(key - vk::kF1 + 1);
  switch (key) {
    case vk::kBack: return "Backspace";
    case vk::kTab: return "Tab";
    // Both Enter keys share one name, so in a combination they count as one key.
    case vk::kReturn: case vk::kNumpadEnter: return "Enter";
    case vk::kCapital: return "CapsLock";
    case vk::kEscape: return "Escape";
    // Space is named by a single space character, so Ctrl with Space gives "Ctrl+ ".
    case vk::kSpace: return " ";
    case vk::kPrior: return "PageUp";
    case vk::kNext: return "PageDown";
    case vk::kEnd: return "End";
    case vk::kHome: return "Home";
    case vk::kLeft: return "ArrowLeft";
    case vk::kUp: return "ArrowUp";
    case vk::kRight: return "ArrowRight";
    case vk::kDown: return "ArrowDown";
    case vk::kInsert: return "Insert";
    case vk::kDelete: return "Delete";
    case vk::kMultiply: return "NumpadMultiply";
    case vk::kAdd: return "NumpadAdd";
    case vk::kSubtract: return "NumpadSubtract";
    case vk::kDecimal: return "NumpadDecimal";
    case vk::kDivide: return "NumpadDivide";
    case vk::kNumpadEqual: return "NumpadEquals";
    case vk::kOem1: return ";";
    case vk::kOemPlus: return "=";
    case vk::kOemComma: return ",";
    case vk::kOemMinus: return "-";
    case vk::kOemPeriod: return ".";
    case vk::kOem2: return "/";
    case vk::kOem3: return "`";
    case vk::kOem4: return "[";
    case vk::kOem5: return "\\";
    case vk::kOem6: return "]";
    case vk::kOem7: return "'";
    default: return {};
  }
}

}  // namespace

// True for the eight keys that modifier_name names.
bool is_modifier(std::uint8_t key) { return !modifier_name(key).empty(); }

platform::KeyList hotkey_keys(const platform::KeyList& pressed) {
  platform::KeyList out;
  // Keeps the input order, so first_main_key still finds the first held main key.
  for (auto key : pressed)
    if (is_modifier(key) || !key_name(key).empty()) out.push_back(key);
  return out;
}

std::string keys_to_combo(const platform::KeyList& keys) {
  std::vector<std::string_view> modifiers;
  std::vector<std::string> names;
  for (auto key : keys) {
    if (auto m = modifier_name(key); !m.empty()) {
      // Left and right Shift held together count once.
      if (std::find(modifiers.begin(), modifiers.end(), m) == modifiers.end()) modifiers.push_back(m);
      continue;
    }
    auto name = key_name(key);
    // Keys without a name (Pause, Num Lock, Print Screen …) are in no combination.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  // Plain byte order gives Alt, Ctrl, Meta, Shift: Shift, A and Control in that order give
  // "Ctrl+Shift+a".
  std::sort(modifiers.begin(), modifiers.end());
  std::string out;
  auto add = [&](std::string_view part) {
    // The separator goes only between parts, so an empty or all-unnamed list gives "".
    if (!out.empty()) out += '+';
    out += part;
  };
  for (auto m : modifiers) add(m);
  for (const auto& n : names) add(n);
  return out;
}

}  // namespace kelvane::manual
