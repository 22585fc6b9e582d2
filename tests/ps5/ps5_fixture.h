#pragma once
// The DualSense reader over a scripted HID library, wired into the parameter core's fake
// application. Tests that start the real reader thread leave it to the fixture to stop it before
// the application goes.
#include <gtest/gtest.h>

#include "fakes/hid/scripted_hid.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_commands.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"
#include "mox_parameters/mox_fixture.h"
#include "support/log_capture.h"

namespace kelvane::gamepad::test {

using kelvane::testing::dualsense_report;
using kelvane::testing::HidFailure;
using kelvane::testing::HidTimeout;
using kelvane::testing::ScriptedHidDevice;
using kelvane::testing::ScriptedHidLibrary;

inline Json gyro_json(float forward_backward, float left_right, bool connected) {
  return to_read_form(rec::write(PS5GyroData{forward_backward, left_right, connected}));
}

class PS5Fixture : public mox::test::MoxFixture {
 protected:
  PS5Fixture() {
    register_ps5_commands(app.commands);
    app.registry.manage(gyro);
    app.registry.manage(std::make_shared<PS5GyroBackends>(PS5GyroBackends{
        hid, [this](PS5GyroBackends::ThreadBody body) {
          if (thread_error) throw *thread_error;
          return std::jthread(std::move(body));
        }}));
  }
  ~PS5Fixture() override {
    if (auto m = gyro->lock()) (*m)->stop_monitoring();
  }

  std::vector<Json> gyro_events() const {
    std::vector<Json> out;
    for (const auto& e : app.emitted("ps5-gyro-data")) out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<SharedPS5GyroManager> gyro = std::make_shared<SharedPS5GyroManager>(PS5GyroManager::create());
  std::shared_ptr<ScriptedHidLibrary> hid = std::make_shared<ScriptedHidLibrary>();
  std::optional<std::system_error> thread_error;
  kelvane::testing::LogCapture log;
};

}  // namespace kelvane::gamepad::test
