// Start-up: the shared state objects in their order with their first contents, and the dispatcher's
// answers through the bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "lib.h"
#include "mox_parameters/controllers/audio/audio_state.h"
#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"
#include "mox_parameters/controllers/hardware/hardware_state.h"
#include "mox_parameters/controllers/lol/lol_slot.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "mox_parameters/controllers/time/time_state.h"
#include "mox_parameters/core/manager.h"
#include "obs/startup_slot.h"
#include "setup_hook.h"
#include "shell/acl.h"
#include "shell/bridge.h"
#include "support/log_capture.h"
#include "twitch/eventsub/eventsub_slot.h"
#if __has_include("graph/slots.h")
#include "graph/slots.h"
// HAS_GRAPH_SLOTS exists only when graph/slots.h can be included, and every graph-slot expectation
// below sits under it, so these tests hold with or without that header.
#define HAS_GRAPH_SLOTS 1
#endif

namespace kelvane {
namespace {

// The whole registration order is compared, so adding, removing or moving a registration in
// register_shared_states needs the same change here, including the graph entries that appear at
// two separate places in the list.
TEST(Startup, RegistersTheSharedStateInOrder) {
  StateRegistry registry;
  register_shared_states(registry);
  // Each expected entry goes through type_name_of on a typeid, so the list uses the registry's own
  // naming of the types rather than hand-written strings.
  std::vector<std::string> expected = {
      type_name_of(typeid(gamepad::SharedGamepadState)),
      type_name_of(typeid(gamepad::SharedPS5GyroManager)),
      type_name_of(typeid(hardware::SharedHardwareState)),
      type_name_of(typeid(time_controller::SharedTimeState)),
      type_name_of(typeid(audio::SharedAudioState)),
      type_name_of(typeid(manual::SharedControllerState)),
      type_name_of(typeid(manual::HotkeyManagerSlot)),
#ifdef HAS_GRAPH_SLOTS
      type_name_of(typeid(graph::GraphProcessorSlot)),
      type_name_of(typeid(graph::GraphKeyboardManagerSlot)),
      type_name_of(typeid(graph::ParameterMonitorSlot)),
#endif
      type_name_of(typeid(twitch::TwitchEventSubManagerSlot)),
      type_name_of(typeid(lol::LoLManagerSlot)),
      type_name_of(typeid(obs::OBSWebSocketClientSlot)),
#ifdef HAS_GRAPH_SLOTS
      type_name_of(typeid(graph::WindowsFocusMonitorSlot)),
#endif
      type_name_of(typeid(sync::Mutex<mox::MOXParameterManager>)),
  };
  EXPECT_EQ(registry.registration_order(), expected);
}

TEST(Startup, FirstContents) {
  StateRegistry registry;
  register_shared_states(registry);

  // Each state is fetched with get and then lock, and ASSERT_TRUE ends the test on a failed lock
  // before the dereferences that follow.
  auto hw = registry.get<hardware::SharedHardwareState>().lock();
  ASSERT_TRUE(hw);
  // The comparison is between parsed JSON values from rec::write, so key order in the literal is
  // free but every field must match, e.g. memory_available false while the other four parameters
  // are true.
  EXPECT_EQ(rec::write((*hw)->config),
            OJson::parse(R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":true,"memory_available":false,
              "gpu_usage":true,"gpu_temperature":true},"update_interval_ms":100,"temperature_unit":"Celsius",
              "enable_gpu_monitoring":true})"));
  EXPECT_FALSE((*hw)->is_monitoring);

  auto audio = registry.get<audio::SharedAudioState>().lock();
  ASSERT_TRUE(audio);
  EXPECT_EQ(rec::write((*audio)->config),
            OJson::parse(R"({"enabled_parameters":{"input_level":true,"output_level":true},"input_device":null,
              "output_device":null,"update_interval_ms":33})"));
  // The audio timestamp only has to be above zero, while the time state's timestamp below must be
  // exactly zero, so the two states start differently.
  EXPECT_GT((*audio)->current_data.timestamp, 0u);
  EXPECT_EQ((*audio)->current_data.input_level, 0.0f);

  auto time = registry.get<time_controller::SharedTimeState>().lock();
  ASSERT_TRUE(time);
  EXPECT_EQ((*time)->update_interval_ms, 500u);
  EXPECT_EQ(rec::write((*time)->current_data), OJson::parse(R"({"seconds":0,"minutes":0,"hours":0,"timestamp":0})"));

  auto pad = registry.get<gamepad::SharedGamepadState>().lock();
  ASSERT_TRUE(pad);
  EXPECT_TRUE((*pad)->gamepads.empty());
  EXPECT_FALSE((*pad)->selected_gamepad);
  auto gyro = registry.get<gamepad::SharedPS5GyroManager>().lock();
  ASSERT_TRUE(gyro);
  EXPECT_FALSE((*gyro)->is_monitoring());
  EXPECT_FALSE((*gyro)->get_data().connected);
  // The gyro calibration is compared with the named default offset, so a change to that constant
  // keeps this test in step.
  EXPECT_EQ((*gyro)->get_calibration(), gamepad::kDefaultCalibrationOffset);

  auto controllers = registry.get<manual::SharedControllerState>().lock();
  ASSERT_TRUE(controllers);
  EXPECT_TRUE((*controllers)->controllers.empty());

  // Every slot starts empty, the focus monitor's excepted.
  EXPECT_FALSE(**registry.get<manual::HotkeyManagerSlot>().lock());
  // lock returns a guard: the first * reaches the guard's content, the second the slot's content,
  // which tests false when empty.
  EXPECT_FALSE(**registry.get<twitch::TwitchEventSubManagerSlot>().lock());
  // These two slots are read through try_read, and value() relies on the read succeeding at once,
  // with no other holder right after registration.
  EXPECT_FALSE(*registry.get<lol::LoLManagerSlot>().try_read().value());
  EXPECT_FALSE(*registry.get<obs::OBSWebSocketClientSlot>().try_read().value());
#ifdef HAS_GRAPH_SLOTS
  EXPECT_FALSE(**registry.get<graph::GraphProcessorSlot>().lock());
  // The focus monitor slot is the one that holds a value from the start, yet its monitor is not
  // running until started.
  auto focus = registry.get<graph::WindowsFocusMonitorSlot>().lock();
  ASSERT_TRUE(focus && (*focus)->has_value());
  EXPECT_FALSE((**focus)->get()->is_monitoring());
#endif

  auto manager = registry.get<sync::Mutex<mox::MOXParameterManager>>().lock();
  ASSERT_TRUE(manager);
  // The manager's config has a lock of its own, taken here while the manager's lock is still held.
  auto config = (*manager)->config.lock();
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)->auto_sync_interval_ms, 100u);
  EXPECT_EQ((*config)->max_parameters, 100u);
  // The extra parentheses keep the pair's comma from splitting the macro arguments.
  EXPECT_EQ((*config)->default_parameter_range, (std::pair<double, double>(-1.0, 1.0)));
  EXPECT_TRUE((*config)->enable_validation);
}

TEST(Startup, PluginsInTheirOrder) {
  std::vector<std::string> names;
  // Names are collected in the order shell_plugins returns them, and the whole sequence must
  // match.
  for (const auto& p : shell_plugins()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"os", "fs", "websocket", "opener", "persisted-scope", "dialog", "oauth",
                                             "prevent-default"}));
  auto scripts = plugin_page_scripts(shell_plugins());
  ASSERT_FALSE(scripts.empty());
  // Only the last page script is searched for the flags line, so it must stay the final script
  // produced.
  EXPECT_NE(scripts.back().find("const flags = 1019;"), std::string::npos);  // 0x3fb
}

// Always throws, so the build helper's failure path runs with the message broken.
AppConfiguration failing_configuration() { throw std::runtime_error("broken"); }

// Without HOME the data folder is the user's own from the user database, never the shared temporary one.
TEST(Startup, DataFolderWithoutHomeIsNeverShared) {
  // Both variables are saved first and put back straight after app_data_dir, before any assertion
  // can end the test and leave them unset for later tests.
  std::optional<std::string> home, xdg;
  if (const char* v = std::getenv("HOME")) home = v;
  if (const char* v = std::getenv("XDG_DATA_HOME")) xdg = v;
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  auto dir = app_data_dir("com.example.id");
  if (home) setenv("HOME", home->c_str(), 1);
  if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  // Both outcomes pass: an error must mention HOME, and a path must lie outside the temporary
  // folder and end in the identifier.
  if (!dir) {
    EXPECT_NE(dir.error().find("HOME"), std::string::npos);
    return;
  }
  auto tmp = std::filesystem::temp_directory_path().string();
  // rfind(tmp, 0) is 0 only when the path begins with the temporary folder, so expecting anything
  // else means it does not.
  EXPECT_NE(dir->string().rfind(tmp, 0), 0u) << dir->string();
  EXPECT_EQ(dir->filename(), "com.example.id");
}

TEST(StartupDeathTest, FailingConfigurationExits101) {
  // EXPECT_EXIT runs the call in a child process; the message is a regular expression matched
  // against the child's stderr.
  EXPECT_EXIT(build_configuration_on_big_stack(&failing_configuration), ::testing::ExitedWithCode(101),
              "the generated application context failed during creation: broken");
}

TEST(Startup, CloseRequestEmptiesTheHotkeySlot) {
  auto slot = std::make_shared<manual::HotkeyManagerSlot>();
  testing::LogCapture logs;
  on_close_requested(slot);  // empty slot: nothing said
  EXPECT_FALSE(logs.contains("[App] Global hotkeys stopped"));

  // A manager of this build is only a handle; stopping goes through the hook.
  int stops = 0;
  // The hook counts its calls and returns an empty Result, which counts as success.
  hotkey_hooks().stop = [&stops](manual::HotkeyManager&) -> Result<void> {
    ++stops;
    return {};
  };
  **slot->lock() = std::shared_ptr<manual::HotkeyManager>(reinterpret_cast<manual::HotkeyManager*>(&stops),
                                                          [](manual::HotkeyManager*) {});
  on_close_requested(slot);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(**slot->lock());
  EXPECT_TRUE(logs.contains("[App] Global hotkeys stopped"));
  // The hooks are reset so later tests in the same process run with the defaults.
  hotkey_hooks() = {};
}

// The dispatcher as the page reaches it: through the bridge, one message and one reply.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named after the process id keeps parallel runs apart, and XDG_DATA_HOME points
    // plugins' data there so TearDown removes it.
    dir_ = std::filesystem::temp_directory_path() / ("kelvane-dispatch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // Plugins are initialised before the states and commands are registered; a failed init stops
    // SetUp.
    PluginContext ctx{registry_, table_};
    ASSERT_TRUE(init_plugins(shell_plugins(), ctx));
    register_shared_states(registry_);
    register_all_commands(table_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The reply arrives through a callback, which holds the promise through a shared_ptr so it stays
  // alive as long as the callback does; the wait is bounded at 10 s.
  Json call(std::string message) {
    auto p = std::make_shared<std::promise<std::string>>();
    auto f = p->get_future();
    bridge_.handle_message(message, [p](std::string text) { p->set_value(std::move(text)); }, kMainWindowLabel);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return Json::parse(f.get());
  }

  std::filesystem::path dir_;
  StateRegistry registry_;
  CommandTable table_;
  // Declared after registry_ and table_, so both exist before the bridge is built with them.
  Bridge bridge_{registry_, table_};
};

TEST_F(Dispatch, UnknownNamesAreNotFound) {
  // Wrong case, a trailing space, an unregistered name and the empty string must all miss, and the
  // error repeats the name as given, e.g. "Command  not found" for the empty one.
  for (std::string name : {"GET_PLATFORM", "get_platform ", "validate_custom_parameter", ""}) {
    auto reply = call(Json{{"id", 7}, {"cmd", name}, {"args", Json::object()}}.dump());
    EXPECT_EQ(reply, (Json{{"kind", "reply"}, {"id", 7}, {"ok", false}, {"error", "Command " + name + " not found"}}));
  }
}

TEST_F(Dispatch, ArgumentErrorsNameTheFirstBadKey) {
  // These cases need the general commands; without them the test is skipped, not failed.
  if (!table_.contains("open_file_with_system")) GTEST_SKIP() << "general commands not in this build";
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  std::vector<Case> cases = {
      {"allow_directory_in_fs_scope", Json::object(),
       "invalid args `directoryPath` for command `allow_directory_in_fs_scope`: command allow_directory_in_fs_scope "
       "missing required key directoryPath"},
      {"open_file_with_system", Json::object(),
       "invalid args `filePath` for command `open_file_with_system`: command open_file_with_system missing required "
       "key filePath"},
      {"open_url", Json{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    auto reply = call(Json{{"id", 1}, {"cmd", c.cmd}, {"args", c.args}}.dump());
    EXPECT_EQ(reply["ok"], false) << c.cmd;
    // rfind with position 0 checks only for a prefix, so text after the expected message is
    // allowed.
    EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error, 0), 0u) << reply.dump();
  }
}

// A key given twice is refused before the command runs, wherever it sits in the arguments.
TEST_F(Dispatch, RepeatedKeysInArgumentsAreRefused) {
  // current_value appears twice inside an object nested in an array, so duplicate detection must
  // reach nested objects; the error names the top-level key controllers.
  const std::string controller =
      R"({"id":"c1","name":"KLVN_A","parameter_name":"KLVN_A","explanation":"","min_value":0,"max_value":1,)"
      R"("default_value":0,"current_value":0,"current_value":1,"step_size":0.1,"control_mode":"Default",)"
      R"("keyboard_bindings":{"increase_key":null,"decrease_key":null,"value_bindings":null},"is_active":true,)"
      R"("polling_enabled":false})";
  struct Case {
    std::string cmd;
    std::string args;
    std::string error;
  };
  std::vector<Case> cases = {
      {"restore_controllers_from_frontend", R"({"controllers":[)" + controller + "]}",
       "invalid args `controllers` for command `restore_controllers_from_frontend`: duplicate field `current_value`"},
      {"toggle_parameter_controller", R"({"controllerId":"c1","enabled":false,"enabled":true})",
       "invalid args `enabled` for command `toggle_parameter_controller`: duplicate field `enabled`"},
      {"update_audio_config",
       R"({"config":{"input_device":null,"output_device":null,"update_interval_ms":33,"update_interval_ms":1}})",
       "invalid args `config` for command `update_audio_config`: duplicate field `update_interval_ms`"},
      {"delete_custom_parameter", R"({"parameterName":"KLVN_A","parameterName":"KLVN_B"})",
       "invalid args `parameterName` for command `delete_custom_parameter`: duplicate field `parameterName`"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(table_.contains(c.cmd)) << c.cmd;
    // The message is assembled as raw text, so the repeated keys reach the bridge exactly as
    // written.
    auto reply = call(R"({"id":1,"cmd":")" + c.cmd + R"(","args":)" + c.args + "}");
    EXPECT_EQ(reply, (Json{{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", c.error}}));
  }
}

TEST_F(Dispatch, AnswersWithTheResultAndIgnoresExtraKeys) {
  // The unknown key extra is ignored rather than refused.
  auto reply = call(R"({"id": 3, "cmd": "get_parameter_manager_config", "args": {"extra": true}})");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["max_parameters"], 100);
  // No args at all reads as an empty object.
  EXPECT_EQ(call(R"({"id": 4, "cmd": "get_parameter_manager_config"})")["ok"], true);
  // A message without a command string is answered, not dropped.
  EXPECT_EQ(call(R"({"id": 5, "cmd": 12})")["ok"], false);
}

TEST_F(Dispatch, EventNamesAreChecked) {
  // Letters, digits and '-', '/', ':', '_' are accepted; the space in "bad name" makes it fail
  // with the message below.
  EXPECT_TRUE(bridge_.emit_json("obs-status-update", OJson::object()));
  EXPECT_TRUE(bridge_.emit_json("a/b:c_d", OJson::object()));
  auto bad = bridge_.emit_json("bad name", OJson::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names");
}

}  // namespace
}  // namespace kelvane
