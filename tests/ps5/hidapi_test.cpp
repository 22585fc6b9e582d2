/*
 * Runs the start command against the system hidapi library on a machine that has no DualSense
 * attached, and checks the error the command gives when the open fails. The test skips itself when
 * a controller does open.
 */
#include <gtest/gtest.h>

#include "mox_parameters/controllers/gamepad/ps5/dualsense_report.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_commands.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"
#include "platform/hid/hid_device.h"
#include "support/fake_app.h"

namespace kelvane::gamepad::test {
namespace {

// The machines this runs on have no DualSense: the real library has to say so, not fail otherwise.
TEST(HidapiLibrary, WithoutAControllerTheStartAnswersThatNoneCouldBeOpened) {
  auto hid = platform::hid::system_hid_library();
  ASSERT_TRUE(hid->init());
  // A second init must also succeed.
  ASSERT_TRUE(hid->init());
  if (auto device = hid->open(kDualSenseVendorId, kDualSenseProductId)) GTEST_SKIP() << "a DualSense is attached";

  testing::FakeApp app;
  auto gyro = std::make_shared<SharedPS5GyroManager>(PS5GyroManager::create());
  app.registry.manage(gyro);
  register_ps5_commands(app.commands);
  auto started = app.invoke("start_ps5_gyro_monitoring");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to open PS5 DualSense controller: hidapi error: ")) << started.error();
  EXPECT_TRUE(started.error().ends_with(". Make sure it's connected via USB.")) << started.error();
  // The library's message and the appended sentence must not join into a doubled period.
  EXPECT_FALSE(started.error().contains("..")) << started.error();
  EXPECT_EQ(to_read_form(*app.invoke("is_ps5_gyro_monitoring")), Json(false));
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace kelvane::gamepad::test
