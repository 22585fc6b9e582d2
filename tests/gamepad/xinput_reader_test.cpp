/*
 * Tests the XInput reader's helpers against FakeXInput: stick scaling, reading a slot only when
 * its packet number moves on, clearing a slot whose read fails, and naming devices by subtype.
 */
#include <gtest/gtest.h>

#include "fakes/gamepad/scripted_pads.h"
#include "mox_parameters/controllers/gamepad/xinput_reader.h"

namespace kelvane::gamepad {
namespace {

TEST(XInputReader, SticksHaveASquareDeadZoneAndMapTheFullRangeOntoMinusOneToOne) {
  // Past the dead zone, positive values are divided by 32767 - 7849 = 24918 and negative ones by
  // 32768 - 7849 = 24919, so 7850 gives 1/24918 and both ends reach exactly ±1.
  const std::pair<std::int16_t, float> cases[] = {
      {7848, 0.0f}, {7849, 0.0f}, {7850, 1.0f / 24918.0f}, {32767, 1.0f},
      {-7848, 0.0f}, {-7849, 0.0f}, {-7850, -1.0f / 24919.0f}, {-32768, -1.0f},
  };
  for (auto [raw, expected] : cases) EXPECT_FLOAT_EQ(xinput_stick(raw), expected) << raw;
}

TEST(XInputReader, ReadsARecordOnlyForANewPacketAndForgetsASlotThatFails) {
  testing::FakeXInput xinput;
  XInputSlots slots;
  xinput.plug(2, 6);
  auto found = enumerate_xinput_controllers(xinput, slots);
  ASSERT_EQ(found.size(), 1u);
  // A device found by the scan has no battery information, so both power fields are null.
  EXPECT_EQ(rec::write(found[0]), OJson::parse(R"({"id":"xinput_2","name":"Xbox Guitar","isConnected":true,
      "powerInfo":{"batteryLevel":null,"isCharging":null},"controllerType":"xInput"})"));
  EXPECT_FALSE(read_xinput_state(xinput, slots, 2));  // packet 0, as stored by the scan

  // Left trigger 12 of 255 stays unpressed but keeps its value 12/255, while right trigger 13
  // counts as pressed.
  xinput.set_state(2, {static_cast<std::uint16_t>(platform::gamepad::kStart | platform::gamepad::kBack), 12, 13, 0, 32767, 0, 0});
  auto pad = read_xinput_state(xinput, slots, 2);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->buttons.size(), 16u);
  EXPECT_TRUE(pad->buttons.at("Start").pressed);
  EXPECT_TRUE(pad->buttons.at("Select").pressed);
  EXPECT_FALSE(pad->buttons.at("LT").pressed);
  EXPECT_FLOAT_EQ(pad->buttons.at("LT").value, 12.0f / 255.0f);
  EXPECT_TRUE(pad->buttons.at("RT").pressed);
  EXPECT_FLOAT_EQ(pad->axes.at("LeftStickY").value, 1.0f);
  EXPECT_FALSE(read_xinput_state(xinput, slots, 2));  // same packet

  xinput.unplug(2);
  EXPECT_FALSE(read_xinput_state(xinput, slots, 2));
  // A failed read clears the slot; after that neither slot 2 nor slot 7 is queried, as the
  // unchanged call count shows.
  EXPECT_FALSE(slots[2]);
  xinput.plug(2);
  int calls = xinput.state_calls();
  EXPECT_FALSE(read_xinput_state(xinput, slots, 2));
  EXPECT_FALSE(read_xinput_state(xinput, slots, 7));
  EXPECT_EQ(xinput.state_calls(), calls);
}

TEST(XInputReader, NamesDevicesBySubtype) {
  EXPECT_EQ(xinput_device_name(1), "Xbox Controller");
  EXPECT_EQ(xinput_device_name(2), "Xbox Controller (Unknown)");
  EXPECT_EQ(xinput_device_name(8), "Xbox Drum Kit");
}

}  // namespace
}  // namespace kelvane::gamepad
