#pragma once
// The clock and hardware commands wired into the parameter core's fake application; the hardware side reads a fixture
// folder for /proc and the fake NVIDIA library. Every test ends with its threads gone, so
// none outlives the application it emits to.
#include <gtest/gtest.h>

#include <functional>

#include "fakes/nvml/fake_nvml.h"
#include "mox_parameters/controllers/hardware/hardware_commands.h"
#include "mox_parameters/controllers/hardware/hardware_monitor.h"
#include "mox_parameters/controllers/time/time_commands.h"
#include "mox_parameters/controllers/time/time_monitor.h"
#include "mox_parameters/mox_fixture.h"
#include "proc_fixture.h"
#include "support/eventually.h"

namespace kelvane::controllers::test {

using hardware::HardwareConfig;
using hardware::HardwareSources;
using hardware::SharedHardwareState;
using kelvane::testing::eventually;
using time_controller::SharedTimeState;

inline bool loops_settled(int metrics, int parameters) {
  return eventually(
      [&] { return hardware::live_metrics_loops() == metrics && hardware::live_parameter_loops() == parameters; });
}
inline bool emitters_settled(int n) {
  return eventually([&] { return time_controller::live_time_emitters() == n; });
}

class ControllerFixture : public mox::test::MoxFixture {
 protected:
  ControllerFixture() {
    hardware::register_commands(app.commands);
    time_controller::register_commands(app.commands);
    app.registry.manage(hardware_state);
    app.registry.manage(time_state);
    app.registry.manage(sources);
  }
  ~ControllerFixture() override {
    // A poisoned state ends its threads by itself.
    if (auto s = hardware_state->lock()) (*s)->is_monitoring = false;
    if (auto s = time_state->lock()) (*s)->is_monitoring = false;
    EXPECT_TRUE(loops_settled(0, 0));
    EXPECT_TRUE(emitters_settled(0));
  }

  std::vector<Json> payloads(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& e : app.emitted(event)) out.push_back(e.payload);
    return out;
  }
  // Waits for `n` more events of that name than there are now.
  bool more(std::string_view event, std::size_t n) {
    auto seen = app.emitted(event).size();
    return eventually([&] { return app.emitted(event).size() >= seen + n; });
  }
  bool more_updates(std::size_t n) { return more("hardware_data_update", n); }
  void set_config(const std::function<void(HardwareConfig&)>& change) {
    auto s = hardware_state->lock();
    change((*s)->config);
  }

  kelvane::testing::ProcFixture proc;
  kelvane::testing::FakeNvml fake{KELVANE_FAKE_NVML};
  // Read by each hardware start; a test may point it elsewhere before starting.
  std::shared_ptr<HardwareSources> sources = std::make_shared<HardwareSources>(HardwareSources{proc.root(), fake.path()});
  std::shared_ptr<SharedHardwareState> hardware_state = std::make_shared<SharedHardwareState>();
  std::shared_ptr<SharedTimeState> time_state = std::make_shared<SharedTimeState>();
};

}  // namespace kelvane::controllers::test
