#include "graph_keyboard/key_combo.h"

#include <gtest/gtest.h>

#include "platform/keyboard/virtual_keys.h"

using namespace kelvane;
using namespace kelvane::graph;
namespace vk = kelvane::platform::vk;

TEST(KeyCombo, BuildsFromKeysInPollerOrder) {
  struct Case {
    platform::KeyList keys;
    std::string combo;
  } cases[] = {
      {{}, ""},
      {{vk::letter('A'), vk::kLControl}, "Ctrl+A"},
      {{vk::letter('A'), vk::kLShift, vk::kLControl}, "Shift+Ctrl+A"},
      {{vk::kLWin, vk::kRShift, vk::kRControl, vk::kLMenu}, "Meta+Shift+Ctrl+Alt"},
      {{vk::letter('A'), vk::letter('B')}, "A"},
      {{vk::kLShift, vk::kRShift, vk::function_key(1), vk::kLControl}, "Shift+Ctrl+F1"},
      {{vk::kBack, vk::letter('Z')}, "BackSpace"},
      {{vk::kSpace}, "Space"},
      {{vk::kUp}, "↑"},
      {{vk::kDown}, "↓"},
      {{vk::kLeft}, "←"},
      {{vk::kRight}, "→"},
      {{vk::kReturn}, "Enter"},
      {{vk::kEscape}, "Escape"},
      {{vk::kTab}, "Tab"},
      {{vk::kCapital}, "CapsLock"},
      {{vk::kPrior}, "PageUp"},
      {{vk::kNext}, "PageDown"},
      {{vk::kDelete}, "Delete"},
      {{vk::digit(7)}, "7"},
      {{vk::kNumpad0 + 3}, "Numpad3"},
      {{vk::function_key(20)}, "F20"},
      {{vk::kAdd}, "NumpadAdd"},
      {{vk::kDecimal}, "NumpadDecimal"},
      {{vk::kNumpadEqual}, "NumpadEquals"},
      {{vk::kNumpadEnter}, "NumpadEnter"},
      {{vk::kReturn, vk::kNumpadEnter}, "Enter"},
      {{vk::kOem3}, "`"},
      {{vk::kOem5}, "\\"},
      {{vk::kOem7}, "'"},
      {{vk::kOemPlus}, "="},
      // Keys without a name count for nothing: the next named key is the main key.
      {{vk::kPause, vk::kApps, vk::letter('Q')}, "Q"},
      {{vk::function_key(21)}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_to_combo(c.keys), c.combo) << c.combo;
}

TEST(KeyCombo, CanonicalFormIgnoresModifierOrderButNotCase) {
  struct Case {
    const char* given;
    const char* canonical;
  } cases[] = {
      {"Ctrl+Shift+A", "Shift+Ctrl+A"}, {"Shift+Ctrl+A", "Shift+Ctrl+A"}, {"A+Alt+Meta", "Meta+Alt+A"},
      {"Ctrl+Ctrl+A", "Ctrl+A"},        {"Ctrl+a", "Ctrl+a"},             {"ctrl+A", "ctrl+A"},
      {"F5", "F5"},                     {"", ""},                          {"Alt+Shift", "Shift+Alt"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_combo(c.given), c.canonical) << c.given;
  // The listener's own strings are already canonical.
  platform::KeyList keys{vk::kLWin, vk::kLShift, vk::kRControl, vk::kRMenu, vk::kOem2};
  EXPECT_EQ(canonical_combo(keys_to_combo(keys)), keys_to_combo(keys));
}
