/*
 * Drives the audio monitoring commands through the fixture's command calls against a fake audio
 * backend. The tests check replies, emitted events, requests sent out and the monitor's shared
 * state. Each test starts with machine()'s devices, wired in through SetUp; tests that need other
 * devices replace the backend's opener with a fresh FakeAudio. Effects of a running monitor are
 * awaited with the fixture's waiting helpers rather than checked once.
 */
#include <unistd.h>

#include "audio_fixture.h"
#include "common/polling_thread.h"
#include "support/log_capture.h"

namespace kelvane::audio::test {
namespace {

using kelvane::testing::LogCapture;
using platform::audio::ConfigRange;
using platform::audio::FakeAudio;
using platform::audio::FakeDevice;
using platform::audio::FakeDevices;
using platform::audio::SampleFormat;

// "mic" and "usb" to capture from, "speakers" to play through; the defaults are "mic" and "speakers".
FakeDevices machine() {
  // The trailing fields start empty; failure cases change them, for example by resetting the
  // default capture device or setting a listing error.
  return {{FakeDevice{"mic"}, FakeDevice{"usb"}}, {FakeDevice{"speakers"}}, std::nullopt, std::nullopt, 0, 0};
}

const std::vector<float> kLoud(64, 0.5f);     // level 1.0
const std::vector<float> kQuiet(64, 0.1f);    // level about 0.675
const std::vector<float> kSilence(64, 0.0f);  // level 0.0

class AudioCommands : public AudioFixture {
 protected:
  void SetUp() override { use(fake); }

  // Collects the parameter list of every inject_parameter_values request so far, oldest first, so
  // a test can inspect the latest one or count them.
  std::vector<Json> injections() {
    std::vector<Json> out;
    for (auto& r : requests())
      if (r["type"] == "inject_parameter_values") out.push_back(r["data"]["parameter_values"]);
    return out;
  }
  // Until the published record shows these levels (to 1e-3).
  bool levels_reach(float input, float output) {
    // Waits rather than checking once, because the running monitor publishes levels on its own
    // cycle, not when samples are fed.
    return eventually([&] {
      auto d = data();
      return std::abs(d.input_level - input) < 1e-3 && std::abs(d.output_level - output) < 1e-3;
    });
  }
  // Reads the flag straight from the shared state under its lock, without going through a command.
  bool is_monitoring() { return (*state->lock())->is_monitoring; }

  // Built when the fixture is constructed, before SetUp hands it to the fixture as the backend.
  std::shared_ptr<FakeAudio> fake = FakeAudio::create(machine());
};

TEST_F(AudioCommands, FeedingMovesBothParametersAndPublishesEachMeasurement) {
  ASSERT_EQ(call("start_audio_monitoring_with_mox"), "null");
  // One capture stream and one loopback stream on the default devices.
  EXPECT_EQ(fake->open_streams(), 2u);
  ASSERT_TRUE(fake->play(Direction::Capture, "mic", kQuiet));
  ASSERT_TRUE(fake->play(Direction::Playback, "speakers", kLoud));
  ASSERT_TRUE(levels_reach(0.675f, 1.0f));
  ASSERT_TRUE(more("mox_parameter_request", 2));
  auto last = requests().back();
  EXPECT_EQ(last["data"]["mode"], "set");
  EXPECT_EQ(last["data"]["face_found"], false);
  auto values = last["data"]["parameter_values"];
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]["id"], "KLVN_Audio_Input_Level");
  EXPECT_NEAR(values[0]["value"].get<double>(), 0.675, 1e-3);
  // The output entry is compared whole: value 1.0, with weight and face_found sent as null.
  EXPECT_EQ(values[1], Json::parse(R"({"id":"KLVN_Audio_Output_Level","value":1.0,"weight":null,"face_found":null})"));
  auto update = app.emitted("audio-data-update").back().payload;
  EXPECT_EQ(update["output_level"], 1.0);
  EXPECT_GT(update["timestamp"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(ok("get_audio_data")["output_level"], 1.0);

  // The switches are read every cycle; with both off the levels are still published.
  set_config([](AudioConfig& c) { c.enabled_parameters.output_level = false; });
  // Turning output_level off narrows the injected list to the input entry alone, without any
  // restart.
  ASSERT_TRUE(eventually([&] { return injections().back().size() == 1; }));
  EXPECT_EQ(injections().back()[0]["id"], "KLVN_Audio_Input_Level");
  set_config([](AudioConfig& c) { c.enabled_parameters.input_level = false; });
  ASSERT_TRUE(more("audio-data-update", 2));
  // With both switches off, the injection count stays fixed across further updates while the
  // updates keep coming.
  auto injected = injections().size();
  ASSERT_TRUE(more("audio-data-update", 2));
  EXPECT_EQ(injections().size(), injected);

  EXPECT_EQ(call("stop_audio_monitoring"), "null");
  EXPECT_FALSE(is_monitoring());
  ASSERT_TRUE(monitors_settled(0));
  EXPECT_EQ(fake->open_streams(), 0u);
  // A second stop on an idle monitor also answers null.
  EXPECT_EQ(call("stop_audio_monitoring"), "null");
}

TEST_F(AudioCommands, ARunningMonitorKeepsItsModeThroughStartsAndDeviceChanges) {
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  // Repeated starts, even with mox, succeed without opening a second facility and without
  // switching the running monitor to feeding.
  EXPECT_EQ(call("start_audio_monitoring"), "null");
  EXPECT_EQ(call("start_audio_monitoring_with_mox"), "null");
  EXPECT_EQ(fake->opened_facilities(), 1u);

  // The change waits for the old monitor to end; its successor opens "usb" and still feeds nothing.
  ASSERT_EQ(call("set_audio_input_device", {{"deviceName", "usb"}}), "null");
  EXPECT_EQ(live_audio_monitors(), 1);
  EXPECT_EQ(fake->open_streams(), 2u);
  // The old "mic" stream no longer takes samples, so only "usb" drives the input level.
  EXPECT_FALSE(fake->play(Direction::Capture, "mic", kLoud));
  ASSERT_TRUE(fake->play(Direction::Capture, "usb", kLoud));
  ASSERT_TRUE(levels_reach(1.0f, 0.0f));
  // No injections: the successor inherited the non-feeding mode.
  EXPECT_TRUE(injections().empty());

  // A feeding monitor stays feeding across a change of the output device.
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
  ASSERT_EQ(call("start_audio_monitoring_with_mox"), "null");
  ASSERT_TRUE(monitors_settled(1));
  // An unknown output device name is accepted and stored; the monitor keeps running and keeps
  // sending requests.
  ASSERT_EQ(call("set_audio_output_device", {{"deviceName", "no such device"}}), "null");
  EXPECT_EQ(live_audio_monitors(), 1);
  auto before = requests().size();
  ASSERT_TRUE(eventually([&] { return requests().size() > before; }));
  EXPECT_EQ(ok("get_audio_config")["output_device"], "no such device");
}

TEST_F(AudioCommands, ADeviceChoiceWithoutAMonitorIsStoredAsGiven) {
  // An empty name is stored as an empty string, not as null, as the config read back below shows.
  ASSERT_EQ(call("set_audio_input_device", {{"deviceName", ""}}), "null");
  EXPECT_EQ(live_audio_monitors(), 0);
  EXPECT_EQ(fake->opened_facilities(), 0u);
  EXPECT_EQ(ok("get_audio_config"), Json::parse(R"({"enabled_parameters":{"input_level":true,"output_level":true},
    "input_device":"","output_device":null,"update_interval_ms":33})"));
  // A missing argument is refused by argument parsing, with this exact text, before the command
  // runs.
  EXPECT_EQ(call("set_audio_output_device"),
            "error: invalid args `deviceName` for command `set_audio_output_device`: command set_audio_output_device "
            "missing required key deviceName");
}

// One scripted way for the input side to fail: the device tweak, the configured input device, and
// the exact error text expected.
struct StartFailure {
  const char* what;
  std::function<void(FakeDevices&)> script;
  std::optional<std::string> input_device;
  std::string error;
};

TEST_F(AudioCommands, AStartThatCannotOpenItsInputSaysWhyAndLeavesNothingRunning) {
  // Cases with std::nullopt use the default input, "mic", which their scripts break at capture[0];
  // the build failure names "usb" to reach capture[1].
  const std::vector<StartFailure> cases = {
      {"no default capture device", [](FakeDevices& d) { d.default_capture.reset(); }, "unknown",
       "No input device available"},
      {"capture devices cannot be listed", [](FakeDevices& d) { d.capture_error = "server gone"; }, "mic",
       "Failed to get input devices: server gone"},
      {"configurations cannot be read", [](FakeDevices& d) { d.capture[0].configs_error = "busy"; }, std::nullopt,
       "Failed to get supported input configs: busy"},
      {"no configuration", [](FakeDevices& d) { d.capture[0].input_configs.clear(); }, std::nullopt,
       "No supported input config found"},
      {"24-bit samples",
       [](FakeDevices& d) { d.capture[0].input_configs = {ConfigRange{2, 48000, 48000, SampleFormat::I24}}; },
       std::nullopt, "Unsupported sample format: I24"},
      {"the stream cannot be built", [](FakeDevices& d) { d.capture[1].build_error = "no memory"; }, "usb",
       "Failed to build input stream: no memory"},
      {"the stream cannot start", [](FakeDevices& d) { d.capture[0].start_error = "denied"; }, std::nullopt,
       "Failed to start input stream: denied"},
  };
  for (const auto& c : cases) {
    auto devices = machine();
    c.script(devices);
    auto failing = FakeAudio::create(devices);
    // From here the fixture's backend opens the broken devices; fake goes unused in this test.
    app.registry.get<AudioBackend>().open = failing->opener();
    set_config([&](AudioConfig& config) { config.input_device = c.input_device; });
    LogCapture log;
    // Every start tries again and reports again: never a success while nothing runs.
    for (const char* command : {"start_audio_monitoring", "start_audio_monitoring_with_mox"}) {
      EXPECT_EQ(call(command), "error: " + c.error) << c.what;
      EXPECT_FALSE(is_monitoring()) << c.what;
      EXPECT_EQ((*state->lock())->last_error, c.error) << c.what;
    }
    // Exactly one error line per start attempt, so two per case.
    EXPECT_EQ(log.err(), std::vector<std::string>(2, "[Audio] Audio monitoring error: " + c.error)) << c.what;
    EXPECT_TRUE(monitors_settled(0)) << c.what;
    // No failed start leaves a stream open.
    EXPECT_EQ(failing->open_streams(), 0u) << c.what;
  }
}

TEST_F(AudioCommands, WithoutLoopbackTheMonitorRunsOnTheInputAlone) {
  auto devices = machine();
  // An F64 output format on the speakers makes loopback unavailable, while capture still works.
  devices.playback[0].output_config.second = SampleFormat::F64;
  auto no_loopback = FakeAudio::create(devices);
  app.registry.get<AudioBackend>().open = no_loopback->opener();
  LogCapture log;
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  // Only the input stream is opened.
  EXPECT_EQ(no_loopback->open_streams(), 1u);
  ASSERT_TRUE(no_loopback->play(Direction::Capture, "mic", kLoud));
  ASSERT_TRUE(levels_reach(1.0f, 0.0f));
  // The loopback failure is logged once and the start still succeeds.
  EXPECT_EQ(log.err(), std::vector<std::string>{"[Audio] Loopback capture unavailable: Unsupported sample format: F64"});
}

TEST_F(AudioCommands, AFailedStreamReadsAsSilenceAndNamesItsSide) {
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  ASSERT_TRUE(fake->play(Direction::Capture, "mic", kLoud));
  ASSERT_TRUE(fake->play(Direction::Playback, "speakers", kLoud));
  ASSERT_TRUE(levels_reach(1.0f, 1.0f));
  LogCapture log;
  // A failed stream drops its side to 0 without ending the monitor; the other side keeps its
  // level.
  ASSERT_TRUE(fake->fail_stream(Direction::Playback, "speakers", "device unplugged"));
  ASSERT_TRUE(levels_reach(1.0f, 0.0f));
  ASSERT_TRUE(fake->fail_stream(Direction::Capture, "mic", "device unplugged"));
  ASSERT_TRUE(levels_reach(0.0f, 0.0f));
  EXPECT_EQ(log.err(), (std::vector<std::string>{"[Audio] Loopback stream error: device unplugged",
                                                 "[Audio] Input stream error: device unplugged"}));
  EXPECT_TRUE(is_monitoring());
}

TEST_F(AudioCommands, ConfigurationIsStoredAsGivenAndReadStrictly) {
  EXPECT_EQ(ok("get_audio_data")["input_level"], 0.0);
  // The unknown "extra" key is accepted and dropped, and the absent output_device reads back as
  // null.
  Json config = Json::parse(R"({"enabled_parameters":{"input_level":false,"output_level":true},
    "input_device":null,"update_interval_ms":0,"extra":1})");
  ASSERT_EQ(call("update_audio_config", {{"config", config}}), "null");
  EXPECT_EQ(ok("get_audio_config"), Json::parse(R"({"enabled_parameters":{"input_level":false,"output_level":true},
    "input_device":null,"output_device":null,"update_interval_ms":0})"));
  // The same record is also read from an array in field order, with enabled_parameters given as a
  // pair.
  ASSERT_EQ(call("update_audio_config", {{"config", Json::parse(R"([[true,true],"usb",null,5])")}}), "null");
  EXPECT_EQ(ok("get_audio_config")["input_device"], "usb");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"enabled_parameters":{"input_level":true,"output_level":true}})", "missing field `update_interval_ms`"},
      {R"({"update_interval_ms":33})", "missing field `enabled_parameters`"},
      {R"({"enabled_parameters":[true,true],"update_interval_ms":33.0})", "expected u64"},
      {R"({"enabled_parameters":[true,true],"update_interval_ms":-5})", "expected u64"},
  };
  // Each refusal leaves the stored config unchanged, as the interval of 5 checked afterwards
  // shows.
  for (auto [text, error] : refused) {
    auto answer = call("update_audio_config", {{"config", Json::parse(text)}});
    EXPECT_TRUE(answer.starts_with("error: invalid args `config` for command `update_audio_config`: ")) << answer;
    EXPECT_NE(answer.find(error), std::string::npos) << answer;
  }
  EXPECT_EQ(ok("get_audio_config")["update_interval_ms"], 5);

  // An interval of 0 is paused at the shortest interval, not spun: the monitor still stops.
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  // Three updates arrive with interval 0, so the loop keeps running rather than stalling.
  ASSERT_TRUE(more("audio-data-update", 3));
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
  EXPECT_TRUE(monitors_settled(0));
}

TEST_F(AudioCommands, TheLatestMeasurementGoesOutInTheShortestFormOfItsFloats) {
  (*state->lock())->current_data = {0.1f, 0.675f, 1700000000123};
  // Read back as doubles: 0.1f written with all its digits would read as 0.10000000149011612.
  EXPECT_EQ(ok("get_audio_data"), Json::parse(R"({"input_level":0.1,"output_level":0.675,"timestamp":1700000000123})"));
}

TEST_F(AudioCommands, ThePoisonedStateIsEveryStateCommandsAnswer) {
  // Poisoning the state lock makes every command that touches the state answer with the lock's
  // error.
  state->poison_for_test();
  for (const char* command : {"start_audio_monitoring", "start_audio_monitoring_with_mox", "stop_audio_monitoring",
                              "get_audio_data", "get_audio_config"})
    EXPECT_EQ(call(command), "error: poisoned lock: another task failed inside") << command;
  EXPECT_EQ(call("set_audio_input_device", {{"deviceName", "usb"}}), "error: poisoned lock: another task failed inside");
  // The device change fails before any audio facility is opened.
  EXPECT_EQ(fake->opened_facilities(), 0u);
}

TEST_F(AudioCommands, TheParameterGroupIsCreatedOnceAndDeletedWhole) {
  // The second create adds no requests: the expected list holds exactly two creates.
  ASSERT_EQ(call("create_audio_parameters"), "null");
  ASSERT_EQ(call("create_audio_parameters"), "null");
  ASSERT_EQ(call("delete_audio_parameters"), "null");
  // Delete sends one request per parameter, in the same order as creation.
  EXPECT_EQ(requests(),
            (std::vector<Json>{
                mox::test::create_request(mox::test::definition("KLVN_Audio_Input_Level", 0, 1, 0,
                                                                "Real-time audio input level (microphone)")),
                mox::test::create_request(mox::test::definition("KLVN_Audio_Output_Level", 0, 1, 0,
                                                                "Real-time audio output level (speakers/headphones)")),
                Json{{"type", "delete_custom_parameter"}, {"data", {{"parameter_name", "KLVN_Audio_Input_Level"}}}},
                Json{{"type", "delete_custom_parameter"}, {"data", {{"parameter_name", "KLVN_Audio_Output_Level"}}}},
            }));
}

// In a child process: the program's end stops a running monitor as the stop command does, and the
// monitor then sends nothing more. The alarm turns a monitor that never ends into a failure instead
// of a hung suite.
using AudioCommandsDeathTest = AudioCommands;

TEST_F(AudioCommandsDeathTest, TheEndOfTheProcessEndsARunningMonitor) {
  // Exit code 2 means the start failed or no update arrived, and 1 means a monitor was still live
  // after join_all or sent more; std::_Exit skips destructors, so only join_all can have stopped
  // it.
  EXPECT_EXIT(
      {
        alarm(60);
        if (call("start_audio_monitoring_with_mox") != "null" || !more("audio-data-update", 1)) std::_Exit(2);
        PollingThread::join_all();
        auto sent = app.emitted("audio-data-update").size();
        std::_Exit(live_audio_monitors() == 0 && app.emitted("audio-data-update").size() == sent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane::audio::test
