#include <cmath>

#include "mox_fixture.h"
#include "support/fake_clock.h"

namespace kelvane::mox::test {
namespace {

using StateCommands = MoxFixture;
using std::chrono::system_clock;

const char* kFresh =
    R"({"is_connected":false,"active_parameters":{},"custom_parameters":{},"parameter_groups":{},"automations":{},"last_sync":null})";

TEST_F(StateCommands, FreshManagerWritesEmptyStateInDeclaredOrderAndStartUpSettings) {
  auto r = app.invoke("get_parameter_manager_state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), kFresh);  // the written form keeps its key order
  EXPECT_EQ(call("get_parameter_manager_config"),
            R"({"auto_sync_interval_ms":100,"default_parameter_range":[-1.0,1.0],"enable_validation":true,"max_parameters":100})");
  EXPECT_EQ(call("get_parameter_list"), "[]");
  EXPECT_EQ(requests(), std::vector<Json>{Json::parse(R"({"type":"get_parameter_list","data":{}})")});
  EXPECT_EQ(call("get_parameter_groups"), "[]");
  EXPECT_EQ(call("get_parameter_info", {{"parameterName", "X"}}), "null");
}

TEST_F(StateCommands, ListReportsConnectionCacheAndInitialize) {
  testing::FakeClockScope clock(system_clock::time_point(std::chrono::nanoseconds(1700000000123456789)));
  ASSERT_EQ(call("create_parameter_group", {{"name", "G"}, {"parameterNames", {"A"}}}), "null");
  ASSERT_EQ(call("set_parameter_connection_status", {{"connected", true}}), "null");
  ASSERT_EQ(call("update_parameter_list_from_mox",
                 {{"parameters", Json::array({reported("A", 0.1), reported("B"), reported("A", 0.7)})}}),
            "null");
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("Mine")}}), "null");

  EXPECT_EQ(ok("get_parameter_info", {{"parameterName", "A"}}), reported("A", 0.7));  // the later record wins
  EXPECT_EQ(call("get_parameter_info", {{"parameterName", "Mine"}}), "null");       // definitions are not listed
  EXPECT_EQ(ok("get_parameter_list"), Json::array({reported("A", 0.7), reported("B")}));
  auto state = ok("get_parameter_manager_state");
  EXPECT_EQ(state["is_connected"], true);
  EXPECT_EQ(state["last_sync"], Json::parse(R"({"secs_since_epoch":1700000000,"nanos_since_epoch":123456789})"));
  EXPECT_EQ(state["custom_parameters"]["Mine"], definition("Mine"));
  EXPECT_EQ(state["parameter_groups"]["G"], Json::parse(R"({"name":"G","parameters":["A"],"enabled":true})"));

  // Losing the connection keeps the list.
  ASSERT_EQ(call("set_parameter_connection_status", {{"connected", false}}), "null");
  EXPECT_EQ(state_copy().active_parameters.size(), 2u);

  ASSERT_EQ(call("clear_parameter_cache"), "null");
  auto s = state_copy();
  EXPECT_TRUE(s.active_parameters.empty());
  EXPECT_EQ(s.custom_parameters.size(), 1u);
  EXPECT_EQ(s.last_sync, std::nullopt);

  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array({reported("C")})}}), "null");
  ASSERT_EQ(call("set_parameter_connection_status", {{"connected", true}}), "null");
  ASSERT_EQ(call("initialize_parameter_manager"), "null");
  s = state_copy();
  EXPECT_TRUE(s.active_parameters.empty());
  EXPECT_TRUE(s.custom_parameters.empty());
  EXPECT_EQ(s.last_sync, std::nullopt);
  EXPECT_TRUE(s.is_connected);
  EXPECT_TRUE(s.parameter_groups.contains("G"));

  // An empty report empties the list and stamps the time.
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array({reported("D")})}}), "null");
  ASSERT_EQ(call("clear_parameter_cache"), "null");
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array()}}), "null");
  EXPECT_TRUE(state_copy().active_parameters.empty());
  EXPECT_EQ(state_copy().last_sync, clock.clock->system_now());
}

TEST_F(StateCommands, InitializeStoresSettingsThatConfigAnswers) {
  Json config = Json::parse(
      R"({"auto_sync_interval_ms":250,"max_parameters":7,"enable_validation":false,"default_parameter_range":[0.0,2.5]})");
  ASSERT_EQ(call("initialize_parameter_manager", {{"config", config}}), "null");
  EXPECT_EQ(ok("get_parameter_manager_config"), config);
  // Absent settings keep the stored ones.
  ASSERT_EQ(call("initialize_parameter_manager", {{"config", nullptr}}), "null");
  EXPECT_EQ(ok("get_parameter_manager_config"), config);

  // A range that a definition could not have is refused and changes nothing.
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array({reported("A")})}}), "null");
  struct Case {
    double min, max;
    std::string expect;
  } cases[] = {
      {1, 1, "error: Invalid parameter range: min (1) must be less than max (1)"},
      {0, 1e-17, "error: MOX communication error: Parameter range too small"},
      {std::nan(""), 1, "error: MOX communication error: Parameter range must be finite"},
  };
  for (const auto& c : cases) {
    Json bad = config;
    bad["default_parameter_range"] = {c.min, c.max};
    EXPECT_EQ(call("initialize_parameter_manager", {{"config", bad}}), c.expect);
  }
  EXPECT_EQ(ok("get_parameter_manager_config"), config);
  EXPECT_EQ(state_copy().active_parameters.size(), 1u);
}

TEST_F(StateCommands, WritingALastSyncBefore1970Fails) {
  testing::FakeClockScope clock(system_clock::time_point(std::chrono::seconds(-5)));
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array()}}), "null");
  EXPECT_EQ(call("get_parameter_manager_state"), "error: SystemTime must be later than UNIX_EPOCH");
}

TEST_F(StateCommands, GroupsInjectOnlyTheirNamesInOrder) {
  ASSERT_EQ(call("create_parameter_group", {{"name", "G"}, {"parameterNames", {"X"}}}), "null");
  ASSERT_EQ(call("create_parameter_group", {{"name", "G"}, {"parameterNames", {"B", "A", "B"}}}), "null");
  ASSERT_EQ(call("create_parameter_group", {{"name", ""}, {"parameterNames", Json::array()}}), "null");
  EXPECT_EQ(ok("get_parameter_groups"),
            Json::parse(R"([{"name":"","parameters":[],"enabled":true},{"name":"G","parameters":["B","A","B"],"enabled":true}])"));

  struct Case {
    Json args;
    std::string expect;
    Json request;  // null: nothing emitted
  } cases[] = {
      {{{"groupName", "Nope"}, {"values", {{"A", 1}}}, {"faceFound", true}}, "error: Parameter group 'Nope' not found",
       nullptr},
      {{{"groupName", "G"}, {"values", {{"Z", 1}}}, {"faceFound", true}}, "null", nullptr},
      {{{"groupName", "G"}, {"values", {{"A", 0.5}, {"B", -1}, {"Z", 9}}}, {"faceFound", true}}, "null",
       Json::parse(R"({"type":"inject_parameter_data","data":{"face_found":true,"mode":"set","parameter_values":[
          {"id":"B","value":-1,"weight":1.0},{"id":"A","value":0.5,"weight":1.0},{"id":"B","value":-1,"weight":1.0}]}})")},
      {{{"groupName", "G"}, {"values", {{"A", std::nan("")}}}, {"faceFound", false}},
       "error: Parameter value must be finite", nullptr},
      {{{"groupName", "G"}, {"values", {{"A", 1}}}}, 
       "error: invalid args `faceFound` for command `inject_parameter_group`: command inject_parameter_group missing "
       "required key faceFound",
       nullptr},
      {{{"groupName", "G"}, {"values", {{"A", "1"}}}, {"faceFound", false}},
       "error: invalid args `values` for command `inject_parameter_group`: invalid type: string \"1\", expected f64",
       nullptr},
  };
  for (const auto& c : cases) {
    app.clear_emitted();
    EXPECT_EQ(call("inject_parameter_group", c.args), c.expect) << c.args.dump();
    if (c.request.is_null())
      EXPECT_TRUE(app.emitted().empty()) << c.args.dump();
    else
      EXPECT_EQ(requests(), std::vector<Json>{c.request});
  }
}

TEST_F(StateCommands, InjectionsCheckEveryValueBeforeSending) {
  struct Case {
    std::string command;
    Json args;
    std::string expect;
    Json values;  // parameter_values sent; null: nothing emitted
    bool face_found;
  } cases[] = {
      {"inject_parameter_values", {{"parameters", Json::array()}, {"faceFound", true}}, "null", Json::array(), true},
      {"inject_parameter_values",
       {{"parameters", Json::parse(R"([{"id":"A","value":0.5},{"id":"B","value":1,"weight":0.25,"face_found":false}])")},
        {"faceFound", true}},
       "null", Json::parse(R"([{"id":"A","value":0.5,"weight":1.0},{"id":"B","value":1,"weight":0.25}])"), true},
      {"inject_parameter_values",
       {{"parameters", Json::parse(R"([{"id":"A","value":0.5,"face_found":true}])")}, {"faceFound", false}}, "null",
       Json::parse(R"([{"id":"A","value":0.5,"weight":1.0}])"), false},
      {"inject_parameter_values",
       {{"parameters", Json::array({Json{{"id", "A"}, {"value", 1}}, Json{{"id", " \t"}, {"value", 1}}})},
        {"faceFound", true}},
       "error: Parameter ID cannot be empty", nullptr, false},
      {"inject_parameter_values",
       {{"parameters", Json::array({Json{{"id", "A"}, {"value", INFINITY}}})}, {"faceFound", true}},
       "error: Parameter value must be finite", nullptr, false},
      // VTube Studio's limits: weight 0 to 1, values within a million either way; nothing is clamped.
      {"inject_parameter_values",
       {{"parameters", Json::parse(R"([{"id":"A","value":0.5},{"id":"B","value":1,"weight":1.5}])")},
        {"faceFound", true}},
       "error: Parameter weight must lie between 0 and 1", nullptr, false},
      {"inject_parameter_values", {{"parameters", Json::parse(R"([{"id":"A","value":1,"weight":-0.01}])")}, {"faceFound", true}},
       "error: Parameter weight must lie between 0 and 1", nullptr, false},
      {"inject_parameter_values",
       {{"parameters", Json::array({Json{{"id", "A"}, {"value", 1}, {"weight", NAN}}})}, {"faceFound", true}},
       "error: Parameter weight must lie between 0 and 1", nullptr, false},
      {"inject_parameter_values",
       {{"parameters", Json::parse(R"([{"id":"A","value":-1000000,"weight":0},{"id":"B","value":1000000,"weight":1}])")},
        {"faceFound", true}},
       "null", Json::parse(R"([{"id":"A","value":-1000000,"weight":0},{"id":"B","value":1000000,"weight":1}])"), true},
      {"create_parameter_batch", {{"parameterUpdates", Json::parse(R"([["A",0.5],["B",1000000.5]])")}, {"faceFound", true}},
       "error: Parameter value must lie between -1000000 and 1000000", nullptr, false},
      {"create_parameter_batch", {{"parameterUpdates", Json::array()}, {"faceFound", false}}, "null", Json::array(),
       false},
      {"create_parameter_batch", {{"parameterUpdates", Json::parse(R"([["A",0.5],["B",-2]])")}, {"faceFound", true}},
       "null", Json::parse(R"([{"id":"A","value":0.5,"weight":1.0},{"id":"B","value":-2,"weight":1.0}])"), true},
      {"create_parameter_batch", {{"parameterUpdates", Json::parse(R"([["A",0.5],["  ",1]])")}, {"faceFound", true}},
       "error: Parameter ID cannot be empty", nullptr, false},
      {"create_parameter_batch", {{"parameterUpdates", Json::array({Json::array({"A", NAN})})}, {"faceFound", true}},
       "error: Parameter value must be finite", nullptr, false},
      {"create_parameter_batch", {{"parameterUpdates", Json::parse(R"([["A"]])")}, {"faceFound", true}},
       "error: invalid args `parameterUpdates` for command `create_parameter_batch`: invalid length 1, expected a "
       "tuple of size 2",
       nullptr, false},
  };
  for (const auto& c : cases) {
    app.clear_emitted();
    EXPECT_EQ(call(c.command, c.args), c.expect) << c.args.dump();
    if (c.values.is_null()) {
      EXPECT_TRUE(app.emitted().empty()) << c.args.dump();
      continue;
    }
    Json request{{"type", "inject_parameter_data"},
                 {"data", {{"face_found", c.face_found}, {"mode", "set"}, {"parameter_values", c.values}}}};
    EXPECT_EQ(requests(), std::vector<Json>{request}) << c.args.dump();
  }
  // None of these creates a parameter.
  EXPECT_EQ(call("get_custom_parameters"), "[]");
}

TEST_F(StateCommands, FailedEmitsAndPoisonedLocks) {
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  app.fail_all_emits("emit refused");
  EXPECT_EQ(call("get_parameter_list"), "error: emit refused");
  EXPECT_EQ(call("inject_parameter_values", {{"parameters", Json::array()}, {"faceFound", true}}), "error: emit refused");
  EXPECT_EQ(call("create_parameter_batch", {{"parameterUpdates", Json::array()}, {"faceFound", true}}),
            "error: emit refused");
  ASSERT_EQ(call("create_parameter_group", {{"name", "G"}, {"parameterNames", {"A"}}}), "null");
  EXPECT_EQ(call("inject_parameter_group", {{"groupName", "G"}, {"values", {{"A", 1}}}, {"faceFound", true}}),
            "error: emit refused");
  app.fail_all_emits(std::nullopt);

  manager->poison_for_test();
  struct Case {
    std::string command;
    Json args;
    std::string expect;
  } cases[] = {
      {"initialize_parameter_manager", Json::object(), poisoned},
      {"set_parameter_connection_status", {{"connected", true}}, poisoned},
      {"update_parameter_list_from_mox", {{"parameters", Json::array()}}, poisoned},
      {"get_parameter_list", Json::object(), poisoned},
      {"clear_parameter_cache", Json::object(), poisoned},
      {"get_parameter_info", {{"parameterName", "A"}}, poisoned},
      {"get_parameter_manager_config", Json::object(), poisoned},
      {"get_parameter_manager_state", Json::object(), poisoned},
      {"create_parameter_group", {{"name", "G"}, {"parameterNames", {"A"}}}, poisoned},
      {"get_parameter_groups", Json::object(), poisoned},
      {"inject_parameter_group", {{"groupName", "G"}, {"values", {{"A", 1}}}, {"faceFound", true}}, poisoned},
      {"inject_parameter_values", {{"parameters", Json::array()}, {"faceFound", true}}, "null"},
      {"create_parameter_batch", {{"parameterUpdates", Json::array()}, {"faceFound", true}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expect) << c.command;
  // The list request goes out before the lock is met.
  EXPECT_EQ(requests().at(0)["type"], "get_parameter_list");
}

TEST_F(StateCommands, SettingsReplacedStayReplacedWhenTheStateLockIsPoisoned) {
  poison_state();
  Json config = Json::parse(
      R"({"auto_sync_interval_ms":5,"max_parameters":1,"enable_validation":true,"default_parameter_range":[0,1]})");
  EXPECT_EQ(call("initialize_parameter_manager", {{"config", config}}),
            "error: poisoned lock: another task failed inside");
  EXPECT_EQ(ok("get_parameter_manager_config"), config);
}

}  // namespace
}  // namespace kelvane::mox::test
