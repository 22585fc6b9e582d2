/*
 * Checks the hardware-monitoring commands end to end through the controller fixture. call returns
 * a command's answer as text, ok returns it as JSON, payloads lists what was emitted under one
 * event name, and eventually, more_updates and loops_settled wait on the background loops. Each
 * test first sets the clock, the GPU script (fake), the proc figures or the stored configuration,
 * and only then starts monitoring, so the first record and the first feed come from those figures.
 * Records go out as hardware_data_update, and the 0..1 parameter values go out as
 * inject_parameter_values messages under mox_parameter_request.
 */
#include <limits>

#include "controller_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace kelvane::controllers::test {
namespace {

using HardwareCommands = ControllerFixture;
using kelvane::testing::FakeClockScope;
using kelvane::testing::FakeNvmlScript;
using kelvane::testing::gpu_at;
using kelvane::testing::LogCapture;
using std::chrono::system_clock;

// Equals the timestamp field of fixture_record in milliseconds, so under FakeClockScope(kNow) the
// first record's timestamp matches exactly.
const system_clock::time_point kNow{std::chrono::milliseconds(1700000000123)};

// The fixture's machine: 4 processors, 16 000 000 kB with 6 000 000 kB available (62.5 % used).
Json fixture_record(Json gpu) {
  // Memory figures are the fixture's kB times 1024, e.g. 16 000 000 × 1024 = 16 384 000 000. Used
  // is total minus available, 10 240 000 000. cpu_usage is 0 because a first sample has nothing to
  // compare with. uptime is the fixture's 12345.67 s cut to whole seconds.
  Json r = Json::parse(R"({"cpu_usage":0.0,"cpu_temperature":0.0,"cpu_cores":4,"memory_total":16384000000,
    "memory_used":10240000000,"memory_available":6144000000,"memory_usage_percent":62.5,"system_load":0.52,
    "uptime":12345,"timestamp":1700000000123})");
  // update merges the GPU fields into the record, so one helper serves both the GPU and the no-GPU
  // expectation.
  r.update(gpu);
  return r;
}

// What a record carries when no GPU could be read: every GPU figure is zero and gpu_available is
// false.
const Json kNoGpu = Json::parse(R"({"gpu_usage":0.0,"gpu_memory_total":0,"gpu_memory_used":0,"gpu_memory_usage":0.0,
  "gpu_temperature":0.0,"gpu_available":false})");

// Builds the message one feed emits: one entry per parameter in the given order, each with null
// weight and face_found, under mode set with face_found false at the top.
Json feed(std::vector<std::pair<std::string, double>> values) {
  Json list = Json::array();
  for (auto& [id, v] : values) list.push_back({{"id", id}, {"value", v}, {"weight", nullptr}, {"face_found", nullptr}});
  return {{"type", "inject_parameter_values"}, {"data", {{"face_found", false}, {"mode", "set"}, {"parameter_values", list}}}};
}

TEST_F(HardwareCommands, BeforeAnyStartTheReadCommandsAnswerTheStartUpState) {
  // Before any start the record is the start-up one, with cpu_cores 1 rather than the fixture's 4
  // and every other figure zero.
  EXPECT_EQ(ok("get_hardware_data"), Json::parse(R"({"cpu_usage":0.0,"cpu_temperature":0.0,"cpu_cores":1,
    "memory_total":0,"memory_used":0,"memory_available":0,"memory_usage_percent":0.0,"gpu_usage":0.0,
    "gpu_memory_total":0,"gpu_memory_used":0,"gpu_memory_usage":0.0,"gpu_temperature":0.0,"gpu_available":false,
    "system_load":0.0,"uptime":0,"timestamp":0})"));
  EXPECT_EQ(call("get_gpu_availability"), "false");  // even with a GPU present
  EXPECT_EQ(call("is_hardware_monitoring"), "false");
  // The default configuration has every switch on except memory_available, which is why the feeds
  // below carry four names and no Memory_Available.
  EXPECT_EQ(ok("get_hardware_config"), Json::parse(R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":true,
    "memory_available":false,"gpu_usage":true,"gpu_temperature":true},"update_interval_ms":100,
    "temperature_unit":"Celsius","enable_gpu_monitoring":true})"));

  LogCapture log;
  // Stopping when nothing runs is not an error: it answers null and still logs both lines.
  EXPECT_EQ(call("stop_hardware_monitoring"), "null");
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Hardware] Stopping hardware monitoring",
                                                 "[Hardware] Hardware monitoring stopped successfully"}));
}

TEST_F(HardwareCommands, FeedingPublishesTheMachinesFiguresAndFollowsThemAsTheyMove) {
  FakeClockScope clock(kNow);
  // GPU at 55 % usage and 37 °C; the fed values are these over 100, 0.55 and 0.37.
  fake.set(gpu_at(55, 37));
  LogCapture log;
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Hardware] Starting hardware monitoring with MOX integration",
                                                 "[Hardware] Hardware monitoring with MOX started successfully"}));
  // The started event carries a null payload and is sent once.
  EXPECT_EQ(payloads("hardware_monitoring_started"), std::vector<Json>{nullptr});
  EXPECT_EQ(call("get_gpu_availability"), "true");
  EXPECT_EQ(call("is_hardware_monitoring"), "true");

  // gpu_memory_usage is used over total, 2048 / 8192 = 25 %.
  const Json gpu = Json::parse(R"({"gpu_usage":55.0,"gpu_memory_total":8192,"gpu_memory_used":2048,
    "gpu_memory_usage":25.0,"gpu_temperature":37.0,"gpu_available":true})");
  ASSERT_TRUE(eventually([&] { return !payloads("hardware_data_update").empty(); }));
  EXPECT_EQ(payloads("hardware_data_update").front(), fixture_record(gpu));
  // Memory_Usage is the record's 62.5 % over 100. CPU is 0 because the first record had no earlier
  // sample.
  const Json first_feed = feed({{"KLVN_Hardware_CPU_Usage", 0.0},
                                {"KLVN_Hardware_Memory_Usage", 0.625},
                                {"KLVN_Hardware_GPU_Usage", 0.55},
                                {"KLVN_Hardware_GPU_Temperature", 0.37}});
  // The first feed comes right after the first record, from it.
  ASSERT_TRUE(eventually([&] { return !payloads("mox_parameter_request").empty(); }));
  EXPECT_EQ(payloads("mox_parameter_request").front(), first_feed);

  // A quarter of the CPU time busy since the last sample, a hotter GPU.
  proc.set_stat({150, 0, 150, 1100}, 4);
  fake.set(gpu_at(90, 120));
  // From {100,0,100,800} to {150,0,150,1100} busy grew by 100 out of 400, hence 0.25. 120 °C over
  // 100 would be 1.2; the feed holds it at 1.0 while the record keeps 120.
  const Json moved = feed({{"KLVN_Hardware_CPU_Usage", 0.25},
                           {"KLVN_Hardware_Memory_Usage", 0.625},
                           {"KLVN_Hardware_GPU_Usage", 0.9},
                           {"KLVN_Hardware_GPU_Temperature", 1.0}});
  // back() is checked because the feeds from before the change stay in the list; eventually waits
  // for a cycle run on the new figures.
  EXPECT_TRUE(eventually([&] { return payloads("mox_parameter_request").back() == moved; }));
  EXPECT_TRUE(eventually([&] {
    auto last = payloads("hardware_data_update").back();
    return last["gpu_temperature"] == 120.0 && last["cpu_usage"] == 25.0;
  }));

  ASSERT_EQ(call("stop_hardware_monitoring"), "null");
  // After a stop, no loop of either kind is left.
  ASSERT_TRUE(loops_settled(0, 0));
  // The last record and the start's GPU answer stay.
  EXPECT_EQ(ok("get_hardware_data"), payloads("hardware_data_update").back());
  EXPECT_EQ(call("get_gpu_availability"), "true");
  EXPECT_EQ(call("is_hardware_monitoring"), "false");
  // Stopping released the NVML handle the start opened.
  EXPECT_EQ(fake.calls().open, 0);
}

TEST_F(HardwareCommands, WithoutTheNvidiaLibraryTheGpuIsFedAsZero) {
  FakeClockScope clock(kNow);
  sources->nvml_library = platform::nvml::kSoname;  // not installed here
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
  // Availability comes from the start's GPU probe, which failed here.
  EXPECT_EQ(call("get_gpu_availability"), "false");
  const Json zero_gpu = feed({{"KLVN_Hardware_CPU_Usage", 0.0},
                              {"KLVN_Hardware_Memory_Usage", 0.625},
                              {"KLVN_Hardware_GPU_Usage", 0.0},
                              {"KLVN_Hardware_GPU_Temperature", 0.0}});
  ASSERT_TRUE(eventually([&] { return !payloads("mox_parameter_request").empty(); }));
  // The GPU names are still fed, at 0, because their switches are on: missing hardware changes the
  // values, not which names go out.
  EXPECT_EQ(payloads("mox_parameter_request").front(), zero_gpu);
  // The record uses the no-GPU block, with the rest of the fixture's figures unchanged.
  EXPECT_EQ(payloads("hardware_data_update").front(), fixture_record(kNoGpu));
}

TEST_F(HardwareCommands, ASecondStartIsRefusedAndTheFirstModeStays) {
  // A plain start records but never feeds.
  ASSERT_EQ(call("start_hardware_monitoring"), "null");
  struct Case {
    const char* command;
    const char* line;
  } cases[] = {
      {"start_hardware_monitoring_with_mox", "[Hardware] Failed to start hardware monitoring with MOX: Monitoring already started"},
      {"start_hardware_monitoring", "[Hardware] Failed to start hardware monitoring: Monitoring already started"},
  };
  // Both kinds of start are refused while one runs, each with its own log line naming its mode.
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(call(c.command), "error: Monitoring already started") << c.command;
    EXPECT_EQ(log.out().back(), c.line);
  }
  // The first run goes on: more records, still no feed, one started event, one loop without a
  // feeding loop, and NVML opened only once.
  ASSERT_TRUE(more_updates(3));
  EXPECT_TRUE(payloads("mox_parameter_request").empty());
  EXPECT_EQ(payloads("hardware_monitoring_started").size(), 1u);
  EXPECT_TRUE(loops_settled(1, 0));
  EXPECT_EQ(fake.calls().init, 1);
}

TEST_F(HardwareCommands, StartsThatFollowStopsWithinOnePeriodLeaveOneLoopOfEach) {
  constexpr int kRestarts = 20;
  // Each stop comes before the loop's next period, so a loop may still be sleeping when the next
  // start comes; the end state must still be one loop of each kind.
  for (int i = 0; i < kRestarts; ++i) {
    ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
    ASSERT_EQ(call("stop_hardware_monitoring"), "null");
  }
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
  EXPECT_TRUE(loops_settled(1, 1));
  // NVML was opened once per run, and only the live run still holds it.
  EXPECT_EQ(fake.calls().init, kRestarts + 1);
  // Earlier runs close their handle as their loops end, so the open count falls to one over time
  // rather than at once.
  EXPECT_TRUE(eventually([&] { return fake.calls().open == 1; }));
  EXPECT_TRUE(more_updates(2));
}

TEST_F(HardwareCommands, SwitchesApplyAtTheNextCycleAndAllOffSendsNothing) {
  // set_config writes the stored configuration directly; 10 ms keeps the cycles short.
  set_config([](HardwareConfig& c) {
    c.enabled_parameters = {false, false, false, false, false};
    c.update_interval_ms = 10;
  });
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
  ASSERT_TRUE(more_updates(3));
  // With every switch off the loop still records but emits no feed.
  EXPECT_TRUE(payloads("mox_parameter_request").empty());

  Json config = ok("get_hardware_config");
  config["enabled_parameters"]["memory_available"] = true;
  config["temperature_unit"] = "Fahrenheit";  // display only: no value changes
  config["enable_gpu_monitoring"] = false;    // the GPU is still read
  ASSERT_EQ(call("update_hardware_config", {{"config", config}}), "null");
  EXPECT_TRUE(eventually([&] { return !payloads("mox_parameter_request").empty(); }));
  // Memory_Available is available over total, 6 000 000 / 16 000 000 = 0.375, and it is the only
  // name fed.
  EXPECT_EQ(payloads("mox_parameter_request").back(), feed({{"KLVN_Hardware_Memory_Available", 0.375}}));
  EXPECT_TRUE(more_updates(1));
  EXPECT_TRUE(payloads("hardware_data_update").back()["gpu_available"]);
}

TEST_F(HardwareCommands, IntervalsAreHeldBetweenTenMillisecondsAndSixtySecondsWhenStored) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 10}, {9, 10}, {10, 10}, {250, 250}, {60'000, 60'000}, {60'001, 60'000}, {huge, 60'000}};
  for (auto [given, stored] : cases) {
    Json config = ok("get_hardware_config");
    config["update_interval_ms"] = given;
    ASSERT_EQ(call("update_hardware_config", {{"config", config}}), "null") << given;
    EXPECT_EQ(ok("get_hardware_config")["update_interval_ms"], stored) << given;
  }
}

TEST_F(HardwareCommands, AZeroPeriodThatReachesTheParameterTaskStillFeeds) {
  // set_config skips the clamp that update_hardware_config applies, so a zero period reaches the
  // loops.
  set_config([](HardwareConfig& c) { c.update_interval_ms = 0; });  // as an older state could hold it
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");
  // Two feeds show the feeding loop keeps cycling with a zero period.
  EXPECT_TRUE(eventually([&] { return payloads("mox_parameter_request").size() >= 2; }));
  EXPECT_TRUE(loops_settled(1, 1));
}

TEST_F(HardwareCommands, AConfigurationIsReadByTheRecordRulesAndARefusedOneChangesNothing) {
  // Every refusal starts with this text; the rest is the reader's own message.
  const std::string prefix = "error: invalid args `config` for command `update_hardware_config`: ";
  const Json good = ok("get_hardware_config");
  // with replaces one key of the current configuration and without removes one, so each case
  // differs from a valid configuration in exactly one place.
  auto with = [&](const char* key, Json value) {
    Json c = good;
    c[key] = std::move(value);
    return c;
  };
  auto without = [&](const char* key) {
    Json c = good;
    c.erase(key);
    return c;
  };
  struct Case {
    Json config;
    std::string answer;
  } cases[] = {
      {without("temperature_unit"), prefix + "missing field `temperature_unit`"},
      {with("temperature_unit", "Kelvin"), prefix + "unknown variant `Kelvin`, expected `Celsius` or `Fahrenheit`"},
      {with("temperature_unit", 5), prefix + "invalid type: integer `5`, expected string or map"},
      {with("update_interval_ms", -1), prefix + "invalid value: integer `-1`, expected u64"},
      {with("enabled_parameters", Json::parse(R"({"cpu_usage":true})")), prefix + "missing field `memory_usage`"},
      {with("enabled_parameters", "all"), prefix + "invalid type: string \"all\", expected struct HardwareEnabledParameters"},
      {Json(5), prefix + "invalid type: integer `5`, expected struct HardwareConfig"},
      {with("extra", true), "null"},
      {with("temperature_unit", Json::parse(R"({"Fahrenheit":null})")), "null"},
      {Json::parse(R"([[true,false,true,false,true],500,"Celsius",false])"), "null"},
  };
  // A refused configuration must leave the stored one as it was. Accepted cases change it in turn,
  // so only the last accepted one shows at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(call("update_hardware_config", {{"config", c.config}}), c.answer) << c.config.dump();
    if (c.answer != "null") {
      EXPECT_EQ(ok("get_hardware_config"), good) << c.config.dump();
    }
  }
  // The last case is read by position: the five switches in the order cpu_usage, memory_usage,
  // memory_available, gpu_usage, gpu_temperature, then 500 ms, Celsius and GPU monitoring off. The
  // extra key and the map form of Fahrenheit were accepted before it and then overwritten.
  EXPECT_EQ(ok("get_hardware_config"),
            Json::parse(R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":false,"memory_available":true,
              "gpu_usage":false,"gpu_temperature":true},"update_interval_ms":500,"temperature_unit":"Celsius",
              "enable_gpu_monitoring":false})"));
  // A call without the config key is refused with the same prefix.
  EXPECT_EQ(call("update_hardware_config"),
            prefix + "command update_hardware_config missing required key config");
}

TEST_F(HardwareCommands, AFailedFeedIsReportedOnStandardErrorAndFeedingGoesOn) {
  set_config([](HardwareConfig& c) { c.update_interval_ms = 10; });
  // Every emit fails from here on, including the started event's.
  app.fail_all_emits();
  LogCapture log;
  ASSERT_EQ(call("start_hardware_monitoring_with_mox"), "null");  // its own event is dropped silently
  // Each layer of the failed feed adds its own prefix ahead of the emit's text, and the whole goes
  // out as one standard-error line.
  const std::string line =
      "Failed to inject MOX parameters: System information error: Failed to emit MOX parameter request: fake emit failure";
  EXPECT_TRUE(eventually([&] {
    auto err = log.err();
    // Two matching lines show the loop tried again after a failure.
    return std::count(err.begin(), err.end(), line) >= 2;
  }));
  // Nothing else reaches standard error.
  for (const auto& l : log.err()) EXPECT_EQ(l, line);
}

TEST_F(HardwareCommands, APoisonedStateLockFailsEveryCommandThatLocksIt) {
  // Read before poisoning, since get_hardware_config fails afterwards.
  const Json config = ok("get_hardware_config");
  hardware_state->poison_for_test();
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  for (const char* command : {"is_hardware_monitoring", "get_gpu_availability", "get_hardware_data",
                              "get_hardware_config"})
    EXPECT_EQ(call(command), poisoned) << command;
  EXPECT_EQ(call("update_hardware_config", {{"config", config}}), poisoned);

  LogCapture log;
  // Stop logs its first line before it takes the lock, then fails with the poison error.
  EXPECT_EQ(call("stop_hardware_monitoring"), poisoned);
  EXPECT_EQ(log.out(), std::vector<std::string>{"[Hardware] Stopping hardware monitoring"});
  // Start wraps the lock error in its own prefix and logs the failure.
  EXPECT_EQ(call("start_hardware_monitoring"),
            "error: System information error: poisoned lock: another task failed inside");
  EXPECT_EQ(log.out().back(),
            "[Hardware] Failed to start hardware monitoring: System information error: poisoned lock: another task "
            "failed inside");
  // No event was emitted, started or otherwise.
  EXPECT_TRUE(app.emitted().empty());  // nothing was spawned
}

}  // namespace
}  // namespace kelvane::controllers::test
