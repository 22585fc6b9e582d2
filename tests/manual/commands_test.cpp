#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "manual/manual_fixture.h"
#include "support/fake_clock.h"

using namespace kelvane;
using namespace kelvane::manual;
using kelvane::testing::eventually;

namespace {

class ManualCommandsTest : public kelvane::testing::ManualTest {
 protected:
  bool manager_knows(const std::string& name, double* max = nullptr) {
    auto known = mox::with_state(manager, [&](mox::ParameterManagerState& st) {
      auto it = st.custom_parameters.find(name);
      if (it != st.custom_parameters.end() && max) *max = it->second.max;
      return it != st.custom_parameters.end();
    });
    return known && *known;
  }
  std::vector<std::string> request_types() {
    std::vector<std::string> out;
    for (const auto& e : app().emitted("mox_parameter_request")) out.push_back(e.payload["type"]);
    return out;
  }
};

Json stored(const std::string& name, double min, double max, double def, double step) {
  return Json{{"id", "id-" + name},  {"name", name},           {"parameter_name", name}, {"explanation", ""},
              {"min_value", min},    {"max_value", max},       {"default_value", def},   {"current_value", def},
              {"step_size", step},   {"control_mode", "Step"}, {"keyboard_bindings", Json::object()},
              {"is_active", true},   {"polling_enabled", true}};
}

TEST_F(ManualCommandsTest, CreationAndRestoreRefuseTheSameControllers) {
  struct Case {
    std::string name;
    double min, max, def, step;
    std::string error;
  } cases[] = {
      {"KLVN_", -1000000, 1000000, 1000000, 1, ""},
      {"KLVN_ABCDEFGHIJKLMNOPQRSTUVWXYZ0", 0, 1, 0, 0.5, ""},
      {"KLV", 0, 1, 0, 1, "Parameter name must be between 4 and 32 characters"},
      {"KLVN", 0, 1, 0, 1, "Parameter name must start with KLVN_ and hold only A-Z, 0-9 and _"},
      {"KLVN_ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 0, 1, 0, 1, "Parameter name must be between 4 and 32 characters"},
      {"KLVN_\xc3\xa9", 0, 1, 0, 1, "Parameter name must start with KLVN_ and hold only A-Z, 0-9 and _"},
      {"KLVN_lower", 0, 1, 0, 1, "Parameter name must start with KLVN_ and hold only A-Z, 0-9 and _"},
      {"XLVN_MODE", 0, 1, 0, 1, "Parameter name must start with KLVN_ and hold only A-Z, 0-9 and _"},
      {"KLVN_WIDE", -2000000, 0, 0, 1, "Parameter values must be between -1000000 and 1000000"},
      {"KLVN_NAN", std::nan(""), 1, 0, 1, "Parameter values must be between -1000000 and 1000000"},
      {"KLVN_SAME", 1, 1, 1, 1, "Minimum value must be less than maximum value"},
      {"KLVN_DEF", 0, 1, 2, 1, "Default value must be between minimum and maximum values"},
      {"KLVN_DEFNAN", 0, 1, std::nan(""), 1, "Default value must be between minimum and maximum values"},
      {"KLVN_ZERO", 0, 1, 0, 0, "Step size must be a positive number"},
      {"KLVN_NEG", 0, 1, 0, -1, "Step size must be a positive number"},
      {"KLVN_INF", 0, 1, 0, INFINITY, "Step size must be a positive number"},
  };
  Json restore = Json::array();
  for (const auto& c : cases) {
    auto r = app().invoke("create_manual_controller", {{"name", c.name}, {"parameterName", c.name}, {"explanation", ""},
                                                       {"minValue", c.min}, {"maxValue", c.max},
                                                       {"defaultValue", c.def}, {"stepSize", c.step}});
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
    EXPECT_EQ(manager_knows(c.name), c.error.empty()) << c.name;
    restore.push_back(stored(c.name, c.min, c.max, c.def, c.step));
  }
  app().clear_emitted();
  // Restore takes what creation takes; the answer names every stored record it left out, with its reason.
  auto answer = app().invoke("restore_controllers_from_frontend", {{"controllers", restore}});
  ASSERT_TRUE(answer) << answer.error();
  Json left_out = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.error.empty()) continue;
    left_out.push_back({{"index", i}, {"id", "id-" + c.name}, {"name", c.name}, {"reason", c.error}});
    EXPECT_TRUE(logs.contains("[CustomParameterController] Skipped invalid controller '" + c.name + "': " + c.error))
        << c.name;
  }
  EXPECT_EQ(to_read_form(*answer), left_out);
  EXPECT_TRUE(logs.contains("[CustomParameterController] Left 14 of 16 stored controllers out"));
  EXPECT_FALSE(logs.contains("[CustomParameterController] Successfully restored all controllers"));
  auto listed = app().invoke("get_manual_controllers");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(app().emitted("mox_parameter_request").size(), 2u);

  // A list the back end takes whole is answered with nothing left out.
  answer = app().invoke("restore_controllers_from_frontend", {{"controllers", Json::array({restore[0], restore[1]})}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_read_form(*answer), Json::array());
  EXPECT_TRUE(logs.contains("[CustomParameterController] Successfully restored all controllers"));
}

TEST_F(ManualCommandsTest, RestoreTakesEachIdAndParameterNameOnceAndClampsTheValue) {
  struct Record {
    std::string id, name, parameter_name;
    double min, max, current, step;
    std::string reason;  // empty: taken
    double kept_value = 0;
  } records[] = {
      {"dup", "dup A", "KLVN_DUP_A", 0, 1, 0.5, 1, "", 0.5},
      {"dup", "dup B", "KLVN_DUP_B", 0, 1, 0.5, 1, "Controller id 'dup' already exists"},
      {"other", "other", "KLVN_DUP_A", 0, 1, 0.5, 1, "Parameter 'KLVN_DUP_A' already exists"},
      // A refused record takes neither its id nor its name.
      {"bad", "bad step", "KLVN_BAD", 0, 1, 0, 0, "Step size must be a positive number"},
      {"bad", "bad fixed", "KLVN_BAD", 0, 1, 0, 1, "", 0},
      {"b2", "dup B again", "KLVN_DUP_B", 0, 1, 0, 1, "", 0},
      {"far", "far", "KLVN_FAR", 0, 1, 999999, 1, "", 1},
      {"low", "low", "KLVN_LOW", -1, 1, -1e6, 1, "", -1},
      {"id\n[x] \xe2\x80\xae", "odd id", "KLVN_ODD", 0, 1, 0, 1, "", 0},
      {"id\n[x] \xe2\x80\xae", "odd id again", "KLVN_ODD2", 0, 1, 0, 1, "Controller id 'id\n[x] \xe2\x80\xae' already exists"},
  };
  Json list = Json::array(), expected_left_out = Json::array();
  std::map<std::string, double> expected_values;
  for (std::size_t i = 0; i < std::size(records); ++i) {
    const auto& r = records[i];
    Json c = stored(r.parameter_name, r.min, r.max, r.min, r.step);
    c["id"] = r.id;
    c["name"] = r.name;
    c["current_value"] = r.current;
    list.push_back(c);
    if (r.reason.empty())
      expected_values[r.id] = r.kept_value;
    else
      expected_left_out.push_back({{"index", i}, {"id", r.id}, {"name", r.name}, {"reason", r.reason}});
  }
  auto answer = app().invoke("restore_controllers_from_frontend", {{"controllers", list}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_read_form(*answer), expected_left_out);
  std::map<std::string, double> values;
  std::map<std::string, std::string> names;
  auto listed = app().invoke("get_manual_controllers");
  ASSERT_TRUE(listed);
  for (const auto& c : to_read_form(*listed)) {
    values[c["id"].get<std::string>()] = c["current_value"].get<double>();
    names[c["id"].get<std::string>()] = c["name"].get<std::string>();
  }
  EXPECT_EQ(values, expected_values);
  EXPECT_EQ(names["dup"], "dup A");
  EXPECT_EQ(names["bad"], "bad fixed");
  // One create request per record taken, and none for a name taken twice.
  std::multiset<std::string> requested;
  for (const auto& e : app().emitted("mox_parameter_request")) requested.insert(e.payload["data"]["parameter_name"].get<std::string>());
  EXPECT_EQ(requested, (std::multiset<std::string>{"KLVN_BAD", "KLVN_DUP_A", "KLVN_DUP_B", "KLVN_FAR", "KLVN_LOW",
                                                   "KLVN_ODD"}));
  // The odd id reaches the log escaped, never as a line break or a reordering control.
  EXPECT_TRUE(logs.contains("[CustomParameterController] Skipped invalid controller 'odd id again': Controller id "
                            "'id\\n[x] \\u{202e}' already exists"));
  // The same list again is taken the same way: nothing of the first restore counts as taken.
  answer = app().invoke("restore_controllers_from_frontend", {{"controllers", list}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_read_form(*answer), expected_left_out);
}

TEST_F(ManualCommandsTest, RestoreReadsEachRecordAloneAndRefusesANameAParameterHolds) {
  // A parameter of another kind holds this name; creation refuses it, and so must restore.
  ASSERT_TRUE(mox::with_state(manager, [](mox::ParameterManagerState& st) {
    st.custom_parameters["KLVN_HELD"] = mox::CustomParameter{"KLVN_HELD", "held", 0, 5, 1};
  }));
  EXPECT_EQ(app().invoke("create_manual_controller", {{"name", "held"}, {"parameterName", "KLVN_HELD"}, {"explanation", ""},
                                                      {"minValue", 0}, {"maxValue", 1}, {"defaultValue", 0}, {"stepSize", 1}}),
            CommandResult(fail("Parameter 'KLVN_HELD' already exists")));
  auto with = [](Json c, const char* key, Json value) {
    c[key] = std::move(value);
    return c;
  };
  struct Record {
    Json json;
    std::string id, name, reason;  // the reason it is left out; empty: taken
  };
  std::vector<Record> records = {
      {stored("KLVN_FIRST", 0, 1, 0, 1), "id-KLVN_FIRST", "KLVN_FIRST", ""},
      {with(stored("KLVN_ABC", 0, 1, 0, 1), "current_value", "abc"), "id-KLVN_ABC", "KLVN_ABC",
       "invalid type: string \"abc\", expected f64"},
      {stored("KLVN_THIRD", 0, 1, 0, 1), "id-KLVN_THIRD", "KLVN_THIRD", ""},
      {Json(5), "", "", "invalid type: integer `5`, expected struct CustomParameterController"},
      {with(stored("KLVN_NO_NAME", 0, 1, 0, 1), "name", Json::array()), "id-KLVN_NO_NAME", "",
       "invalid type: sequence, expected a string"},
      {stored("KLVN_HELD", 0, 1, 0, 1), "id-KLVN_HELD", "KLVN_HELD", "Parameter 'KLVN_HELD' already exists"},
      {with(stored("KLVN_NO_ID", 0, 1, 0, 1), "id", ""), "", "KLVN_NO_ID", "Controller id is empty"},
  };
  Json list = Json::array(), expected = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    list.push_back(records[i].json);
    if (!records[i].reason.empty())
      expected.push_back({{"index", i}, {"id", records[i].id}, {"name", records[i].name}, {"reason", records[i].reason}});
  }
  auto answer = app().invoke("restore_controllers_from_frontend", {{"controllers", list}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_read_form(*answer), expected);
  EXPECT_TRUE(logs.contains(
      "[CustomParameterController] Skipped invalid controller 'KLVN_ABC': invalid type: string \"abc\", expected f64"));
  auto listed = app().invoke("get_manual_controllers");
  ASSERT_TRUE(listed);
  std::set<std::string> ids;
  for (const auto& c : to_read_form(*listed)) ids.insert(c["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{"id-KLVN_FIRST", "id-KLVN_THIRD"}));
  double max = 0;
  EXPECT_TRUE(manager_knows("KLVN_HELD", &max));
  EXPECT_EQ(max, 5) << "the parameter's own definition stays";
  EXPECT_FALSE(manager_knows("KLVN_NO_ID"));
  EXPECT_EQ(request_types(), (std::vector<std::string>{"create_custom_parameter", "create_custom_parameter"}));
}

TEST_F(ManualCommandsTest, CreationAnswersTheIdListsTheRecordAndStartsHotkeysOnce) {
  auto id = create("KLVN_MODE", -1, 1, 0.5, 0.25);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  auto listed = app().invoke("get_manual_controllers");
  ASSERT_TRUE(listed);
  EXPECT_EQ(to_read_form(*listed), Json::array({Json{{"id", id},
                                                      {"name", "KLVN_MODE"},
                                                      {"parameter_name", "KLVN_MODE"},
                                                      {"explanation", ""},
                                                      {"min_value", -1},
                                                      {"max_value", 1},
                                                      {"default_value", 0.5},
                                                      {"current_value", 0.5},
                                                      {"step_size", 0.25},
                                                      {"control_mode", "Default"},
                                                      {"keyboard_bindings",
                                                       {{"increase_key", nullptr},
                                                        {"decrease_key", nullptr},
                                                        {"value_bindings", nullptr}}},
                                                      {"is_active", true},
                                                      {"polling_enabled", true},
                                                      {"conditional_settings",
                                                       {{"enabled", false}, {"conditions", Json::array()}, {"operator", "And"}}}}}));
  EXPECT_EQ(app().emitted("mox_parameter_request").at(0).payload,
            (Json{{"type", "create_custom_parameter"},
                  {"data", {{"parameter_name", "KLVN_MODE"}, {"explanation", ""}, {"min", -1}, {"max", 1}, {"default_value", 0.5}}}}));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(true)));
  create("KLVN_LEVEL");
  auto out = logs.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), "[CustomParameterController] Started global hotkeys for new controller"), 1);
  EXPECT_EQ(app().invoke("create_manual_controller", {{"name", "again"}, {"parameterName", "KLVN_MODE"}, {"explanation", ""},
                                                      {"minValue", 0}, {"maxValue", 1}, {"defaultValue", 0}, {"stepSize", 1}}),
            CommandResult(fail("Parameter 'KLVN_MODE' already exists")));
}

TEST_F(ManualCommandsTest, ConfigChecksTheWholeRangeFirstAndKeepsTheManagerInStep) {
  auto id = create("KLVN_CFG", 0, 1, 0, 0.1);
  change(id, [](CustomParameterController& c) { c.current_value = 0.8; });
  struct Case {
    Json config;
    std::string error;
    std::vector<std::string> requests;
  } cases[] = {
      {{{"control_mode", "Step"}, {"step_size", 0.2}}, "", {}},
      {{{"control_mode", "Step"}, {"step_size", 0}}, "Step size must be a positive number", {}},
      {{{"control_mode", "Step"}, {"step_size", 1}, {"min_value", 2}, {"max_value", 1}},
       "Minimum value must be less than maximum value", {}},
      {{{"control_mode", "Step"}, {"step_size", 1}, {"max_value", 2000000}},
       "Parameter values must be between -1000000 and 1000000", {}},
      {{{"control_mode", "Step"}, {"step_size", 1}, {"default_value", 3}},
       "Default value must be between minimum and maximum values", {}},
      {{{"control_mode", "Default"}, {"step_size", 0.5}, {"max_value", 0.5}},
       "",
       {"delete_custom_parameter", "create_custom_parameter", "inject_parameter_values"}},
  };
  for (const auto& c : cases) {
    app().clear_emitted();
    auto r = app().invoke("update_controller_config", {{"controllerId", id}, {"config", c.config}});
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.config.dump();
    EXPECT_EQ(request_types(), c.requests) << c.config.dump();
  }
  auto c = controller(id);
  EXPECT_EQ(c.current_value, 0.5);
  EXPECT_EQ(c.step_size, 0.5);
  EXPECT_EQ(c.control_mode, ControlMode::Default);
  double max = 0;
  ASSERT_TRUE(manager_knows("KLVN_CFG", &max));
  EXPECT_EQ(max, 0.5);
  EXPECT_EQ(app().emitted("mox_parameter_request").back().payload["data"]["parameter_values"][0]["value"], 0.5);
  EXPECT_TRUE(logs.contains("[CustomParameterController] Recreated MOX parameter 'KLVN_CFG' with new values (min: 0, max: 0.5, default: 0)"));
  EXPECT_EQ(app().invoke("update_controller_config", {{"controllerId", "nope"}, {"config", cases[0].config}}),
            CommandResult(fail("Controller not found")));
}

TEST_F(ManualCommandsTest, ToggleAndDeleteFollowTheActiveControllers) {
  EXPECT_EQ(app().invoke("toggle_parameter_controller", {{"controllerId", "x"}, {"enabled", true}}),
            CommandResult(fail("Controller 'x' not found. Available controllers: []")));
  auto a = create("KLVN_A");
  auto b = create("KLVN_B");
  ASSERT_TRUE(app().invoke("toggle_parameter_controller", {{"controllerId", a}, {"enabled", false}}));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(true)));
  ASSERT_TRUE(app().invoke("toggle_parameter_controller", {{"controllerId", b}, {"enabled", false}}));
  EXPECT_TRUE(logs.contains("[CustomParameterController] No active controllers remaining after disabling, stopping global hotkeys"));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(false)));
  // Switched on twice: still one polling task for the id.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(app().invoke("toggle_parameter_controller", {{"controllerId", a}, {"enabled", true}}));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(true)));
  EXPECT_EQ((*registry->lock())->polled_ids.count(a), 1u);

  EXPECT_EQ(app().invoke("delete_parameter_controller", {{"controllerId", "abcdefghij"}}),
            CommandResult(fail("Controller not found")));
  // A failed request still frees the name: it can be created again.
  app().fail_all_emits("bridge closed");
  EXPECT_EQ(app().invoke("delete_parameter_controller", {{"controllerId", b}}), CommandResult(fail("bridge closed")));
  app().fail_all_emits(std::nullopt);
  EXPECT_FALSE(manager_knows("KLVN_B"));
  ASSERT_TRUE(app().invoke("delete_parameter_controller", {{"controllerId", a}}));
  EXPECT_TRUE(logs.contains("[CustomParameterController] No controllers remaining"));
  EXPECT_TRUE(logs.contains("[CustomParameterController] No active controllers remaining, stopping global hotkeys"));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(false)));
  EXPECT_EQ(request_types().back(), "delete_custom_parameter");
  create("KLVN_B");
}

TEST_F(ManualCommandsTest, HotkeyCommandsBindingsAndConditionReads) {
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(false)));
  ASSERT_TRUE(app().invoke("stop_global_hotkeys"));  // empty slot: nothing, not even a line
  EXPECT_FALSE(logs.contains("Global hotkey monitoring stopped"));
  ASSERT_TRUE(app().invoke("start_global_hotkeys"));
  ASSERT_TRUE(app().invoke("start_global_hotkeys"));
  auto out = logs.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), "[CustomParameterController] Global hotkey monitoring started"), 2);
  EXPECT_EQ(std::count(out.begin(), out.end(), "[HotkeyManager] Stopping global hotkey monitoring"), 0);
  ASSERT_TRUE(app().invoke("stop_global_hotkeys"));
  EXPECT_TRUE(logs.contains("[CustomParameterController] Global hotkey monitoring stopped"));
  EXPECT_EQ(app().invoke("is_global_hotkeys_running"), CommandResult(OJson(false)));

  auto id = create("KLVN_KEYS");
  auto off = create("KLVN_OFF");
  ASSERT_TRUE(app().invoke("toggle_parameter_controller", {{"controllerId", off}, {"enabled", false}}));
  ASSERT_TRUE(app().invoke("update_controller_keyboard_bindings",
                           {{"controllerId", id}, {"increaseKey", ""}, {"valueBindings", {{{"key", "Ctrl+a"}, {"value", 0.5}}}}}));
  EXPECT_TRUE(logs.contains("Increase: Some(\"\"), Decrease: None, Value bindings: 1"));
  EXPECT_TRUE(logs.contains("[CustomParameterController] Value binding: 'Ctrl+a' -> 0.5"));
  ASSERT_TRUE(app().invoke("update_controller_keyboard_bindings", {{"controllerId", id}}));
  EXPECT_EQ(controller(id).keyboard_bindings, KeyboardBindings{});
  EXPECT_EQ(app().invoke("update_controller_keyboard_bindings", {{"controllerId", "nope"}}),
            CommandResult(fail("Controller not found")));

  EXPECT_EQ(app().invoke("get_available_condition_sources"), CommandResult(OJson::array({"KLVN_KEYS"})));
  auto all = app().invoke("get_condition_status_all");
  ASSERT_TRUE(all);
  EXPECT_EQ(to_read_form(*all),
            (Json{{id, {{"enabled", false}, {"satisfied", true}, {"description", "No conditions"}, {"current_value", 0}}},
                  {off, {{"enabled", false}, {"satisfied", true}, {"description", "No conditions"}, {"current_value", 0}}}}));
  EXPECT_EQ(app().invoke("evaluate_parameter_conditions", {{"controllerId", "nope"}}),
            CommandResult(fail("Controller not found")));
}

TEST_F(ManualCommandsTest, ValueUpdatesClampGateAndAreKeptAliveAfterTheQuietTime) {
  kelvane::testing::FakeClockScope clock(std::chrono::system_clock::now());
  auto id = create("KLVN_VAL", 0, 1, 0, 0.1);
  auto mode = create("KLVN_GATE");
  struct Case {
    double requested, sent;
  } cases[] = {{-2, 0}, {5, 1}, {0.25, 0.25}, {0.25, 0.25}};
  for (const auto& c : cases) {
    app().clear_emitted();
    ASSERT_TRUE(app().invoke("update_parameter_controller_value", {{"controllerId", id}, {"newValue", c.requested}}));
    auto sent = app().emitted("mox_parameter_request");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["data"]["parameter_values"][0]["value"], c.sent);
  }
  auto gate_on = [](const std::string& controller, const std::string& source) {
    return Json{{"controllerId", controller},
                {"conditionalSettings", Json::parse(R"({"enabled":true,"conditions":[{"id":"c","source":")" + source +
                                                    R"(","operator":"Equal","value":1}]})")}};
  };
  ASSERT_TRUE(app().invoke("update_parameter_conditions", gate_on(id, "KLVN_GATE")));
  EXPECT_EQ(app().invoke("update_parameter_conditions", gate_on("nope", "KLVN_X")),
            CommandResult(fail("Invalid condition source: 'KLVN_X' - only other custom input parameters are allowed")));
  ASSERT_TRUE(app().invoke("update_parameter_controller_value", {{"controllerId", id}, {"newValue", 5}}));
  EXPECT_EQ(controller(id).current_value, 0.25);
  EXPECT_TRUE(logs.contains("[CustomParameterController] Conditions not met for '" + id +
                            "' - maintaining current value 0.25 instead of requested 5"));
  auto status = app().invoke("evaluate_parameter_conditions", {{"controllerId", id}});
  ASSERT_TRUE(status);
  EXPECT_EQ(to_read_form(*status),
            (Json{{"enabled", true}, {"satisfied", false}, {"description", "KLVN_GATE == 1"}, {"current_value", 0.25}}));
  EXPECT_EQ(app().invoke("validate_condition_sources", {{"controllerId", id}}), CommandResult(OJson::array()));
  (void)mode;

  // Past the quiet time the polling task sends the value again.
  app().clear_emitted();
  clock.clock->advance(std::chrono::milliseconds(751));
  EXPECT_TRUE(eventually([&] { return !app().emitted("mox_parameter_request").empty(); }));
  EXPECT_EQ(app().emitted("mox_parameter_request").at(0).payload["data"]["parameter_values"][0],
            (Json{{"id", "KLVN_VAL"}, {"value", 0.25}, {"weight", 1.0}}));
}

}  // namespace
