// The "Time" and "Hardware" parameter groups: always every definition, in order, created and deleted
// as one batch whatever the controller is doing.
#include <fmt/format.h>

#include "controller_fixture.h"
#include "support/log_capture.h"

namespace kelvane::controllers::test {
namespace {

using ParameterGroups = ControllerFixture;
using kelvane::testing::LogCapture;

// One group's commands, its name in log lines, and its definitions as JSON text.
struct Group {
  const char* name;
  const char* create;
  const char* remove;
  const char* definitions;  // the create requests' data, in order
};

// Hardware_Memory_Available alone starts at 1.0; every other definition defaults to 0.
const Group kGroups[] = {
    {"Time", "create_time_parameters", "delete_time_parameters", R"j([
      {"parameter_name":"KLVN_Seconds","explanation":"Current second (0-59)","min":0.0,"max":59.0,"default_value":0.0},
      {"parameter_name":"KLVN_Minutes","explanation":"Current minute (0-59)","min":0.0,"max":59.0,"default_value":0.0},
      {"parameter_name":"KLVN_Hours","explanation":"Current hour (0-23)","min":0.0,"max":23.0,"default_value":0.0}])j"},
    {"Hardware", "create_hardware_parameters", "delete_hardware_parameters", R"j([
      {"parameter_name":"KLVN_Hardware_CPU_Usage","explanation":"CPU usage percentage (0.0-1.0)",
       "min":0.0,"max":1.0,"default_value":0.0},
      {"parameter_name":"KLVN_Hardware_Memory_Usage","explanation":"Memory usage percentage (0.0-1.0)",
       "min":0.0,"max":1.0,"default_value":0.0},
      {"parameter_name":"KLVN_Hardware_Memory_Available","explanation":"Available memory percentage (0.0-1.0)",
       "min":0.0,"max":1.0,"default_value":1.0},
      {"parameter_name":"KLVN_Hardware_GPU_Usage","explanation":"GPU usage percentage (0.0-1.0)",
       "min":0.0,"max":1.0,"default_value":0.0},
      {"parameter_name":"KLVN_Hardware_GPU_Temperature",
       "explanation":"GPU temperature normalized (0.0-1.0, based on 0-100°C)","min":0.0,"max":1.0,"default_value":0.0}])j"},
};

TEST_F(ParameterGroups, CreateSkipsWhatExistsAndDeleteRemovesEveryNameInOrder) {
  // Switches decide what is fed, not what exists.
  set_config([](HardwareConfig& c) { c.enabled_parameters = {false, false, false, false, false}; });
  for (const auto& g : kGroups) {
    const Json definitions = Json::parse(g.definitions);
    const auto n = definitions.size();
    std::vector<Json> creates, deletes;
    for (const auto& d : definitions) {
      // create_request builds each expected create request from one definition, so the expected
      // list follows the definitions' order.
      creates.push_back(mox::test::create_request(d));
      deletes.push_back({{"type", "delete_custom_parameter"}, {"data", {{"parameter_name", d["parameter_name"]}}}});
    }
    // Cleared per group so each group's requests are compared alone.
    app.clear_emitted();
    LogCapture log;
    ASSERT_EQ(call(g.create), "null") << g.name;
    EXPECT_EQ(payloads("mox_parameter_request"), creates) << g.name;
    // A second create finds every name and emits nothing more, so the count stays at n.
    ASSERT_EQ(call(g.create), "null") << g.name;
    EXPECT_EQ(payloads("mox_parameter_request").size(), n) << g.name;  // the second time every name is skipped
    EXPECT_EQ(log.out().back(), fmt::format("[{}] Controller toggled ON - 0 parameters created, {} skipped", g.name, n));

    app.clear_emitted();
    ASSERT_EQ(call(g.remove), "null") << g.name;
    EXPECT_EQ(payloads("mox_parameter_request"), deletes) << g.name;
    // front() is the first create's line, because log was opened before it.
    EXPECT_EQ(log.out().front(), fmt::format("[{}] Creating {} parameters in MOX", g.name, n));
    EXPECT_EQ(log.out().back(), fmt::format("[{}] Controller toggled OFF - {} parameters deleted", g.name, n));
  }
}

TEST_F(ParameterGroups, AFailedEmitStopsCreationWithItsOwnText) {
  for (const auto& g : kGroups) {
    // The failure is set two attempts ahead, so the first definition goes out and the second
    // fails.
    app.fail_emit(app.emit_attempts() + 2);
    // The answer is the emit's own error text, with no prefix.
    EXPECT_EQ(call(g.create), "error: fake emit failure") << g.name;
    // The first definition was created before the failure: deleting counts it.
    LogCapture log;
    ASSERT_EQ(call(g.remove), "null") << g.name;
    EXPECT_EQ(log.out().back(), fmt::format("[{}] Controller toggled OFF - 1 parameters deleted", g.name));
  }
}

}  // namespace
}  // namespace kelvane::controllers::test
