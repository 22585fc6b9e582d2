/*
 * Tests StateRegistry, which keeps one shared object per exact type: manage stores it, has, shared
 * and get find it by that type, and misuse ends the process with code 101 and a message naming the
 * type.
 */
#include "shell/state_registry.h"

#include <gtest/gtest.h>

#include "common/sync.h"

using namespace kelvane;

namespace demo {
struct GamepadState {
  int pads = 0;
};
}  // namespace demo

TEST(StateRegistry, OneObjectPerType) {
  StateRegistry reg;
  reg.manage(std::make_shared<sync::Mutex<demo::GamepadState>>());
  EXPECT_TRUE(reg.has<sync::Mutex<demo::GamepadState>>());
  // Lookup uses the exact managed type, so the plain state type inside the mutex is not found.
  EXPECT_FALSE(reg.has<demo::GamepadState>());
  auto a = reg.shared<sync::Mutex<demo::GamepadState>>();
  (**a->lock()).pads = 2;
  // shared and get reach the same object, so the write made through one is seen through the other.
  EXPECT_EQ((**reg.get<sync::Mutex<demo::GamepadState>>().lock()).pads, 2);
}

TEST(StateRegistryDeathTest, MisuseIsFatal) {
  EXPECT_EXIT(
      {
        StateRegistry reg;
        reg.manage(std::make_shared<demo::GamepadState>());
        reg.manage(std::make_shared<demo::GamepadState>());
      },
      ::testing::ExitedWithCode(101), "state for type 'demo::GamepadState' is already being managed");
  EXPECT_EXIT(
      {
        StateRegistry reg;
        reg.get<demo::GamepadState>();
      },
      ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for demo::GamepadState");
}
