#include <cmath>

#include "mox_fixture.h"
#include "mox_parameters/core/records.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::mox::test {
namespace {

using RecordsTest = MoxFixture;

// Each row: a command, its arguments as JSON text, and the answer or error text.
TEST_F(RecordsTest, ReadersTakeObjectsAndArraysAndRefuseWhatIsNotTheirs) {
  const std::string validate = "error: invalid args `parameter` for command `validate_custom_parameter_cmd`: ";
  const std::string init = "error: invalid args `config` for command `initialize_parameter_manager`: ";
  const std::string inject = "error: invalid args `parameters` for command `inject_parameter_values`: ";
  const std::string update = "error: invalid args `parameters` for command `update_parameter_list_from_mox`: ";
  const char* config_ok = R"("auto_sync_interval_ms":100,"max_parameters":5,"enable_validation":false)";
  struct Case {
    std::string command;
    std::string args;
    std::string expect;
  } cases[] = {
      // CustomParameter
      {"validate_custom_parameter_cmd",
       R"({"parameter":{"parameter_name":"Abcd","explanation":"","min":0,"max":1,"default_value":0,"extra":[1]}})",
       "true"},
      {"validate_custom_parameter_cmd", R"({"parameter":["Abcd","",0,1,0]})", "true"},
      {"validate_custom_parameter_cmd", R"({"parameter":["A","",0,1]})",
       validate + "invalid length 4, expected struct CustomParameter with 5 elements"},
      {"validate_custom_parameter_cmd", R"({"parameter":["A","",0,1,0,9]})",
       validate + "invalid length 6, expected fewer elements in array"},
      {"validate_custom_parameter_cmd", R"({"parameter":"A"})",
       validate + "invalid type: string \"A\", expected struct CustomParameter"},
      {"validate_custom_parameter_cmd", R"({"parameter":null})",
       validate + "invalid type: null, expected struct CustomParameter"},
      {"validate_custom_parameter_cmd",
       R"({"parameter":{"parameter_name":"A","explanation":"","min":"0","max":1,"default_value":0}})",
       validate + "invalid type: string \"0\", expected f64"},
      {"validate_custom_parameter_cmd", R"({"parameter":{"parameter_name":"A","explanation":"","min":0,"max":1}})",
       validate + "missing field `default_value`"},
      {"validate_custom_parameter_cmd",
       R"({"parameter":{"parameter_name":"A","explanation":"","Min":0,"max":1,"default_value":0}})",
       validate + "missing field `min`"},
      {"validate_custom_parameter_cmd", "{}",
       "error: invalid args `parameter` for command `validate_custom_parameter_cmd`: command "
       "validate_custom_parameter_cmd missing required key parameter"},
      // ParameterManagerConfig: strict unsigned numbers, a pair for the range, every key required
      {"initialize_parameter_manager", std::string(R"({"config":{)") + config_ok + R"(,"default_parameter_range":[0,2]}})",
       "null"},
      {"initialize_parameter_manager", R"({"config":[100,5,true,[-2,2]]})", "null"},
      {"initialize_parameter_manager", R"({"config":null})", "null"},
      {"initialize_parameter_manager",
       R"({"config":{"auto_sync_interval_ms":100.5,"max_parameters":5,"enable_validation":true,"default_parameter_range":[0,1]}})",
       init + "invalid type: floating point `100.5`, expected u64"},
      {"initialize_parameter_manager",
       R"({"config":{"auto_sync_interval_ms":100.0,"max_parameters":5,"enable_validation":true,"default_parameter_range":[0,1]}})",
       init + "invalid type: floating point `100.0`, expected u64"},
      {"initialize_parameter_manager",
       R"({"config":{"auto_sync_interval_ms":1e2,"max_parameters":5,"enable_validation":true,"default_parameter_range":[0,1]}})",
       init + "invalid type: floating point `100.0`, expected u64"},
      {"initialize_parameter_manager",
       R"({"config":{"auto_sync_interval_ms":-1,"max_parameters":5,"enable_validation":true,"default_parameter_range":[0,1]}})",
       init + "invalid value: integer `-1`, expected u64"},
      {"initialize_parameter_manager", std::string(R"({"config":{)") + config_ok + R"(,"default_parameter_range":[1]}})",
       init + "invalid length 1, expected a tuple of size 2"},
      {"initialize_parameter_manager",
       std::string(R"({"config":{)") + config_ok + R"(,"default_parameter_range":[1,2,3]}})",
       init + "invalid length 3, expected fewer elements in array"},
      {"initialize_parameter_manager", std::string(R"({"config":{)") + config_ok + "}}",
       init + "missing field `default_parameter_range`"},
      {"initialize_parameter_manager", R"({"config":[100,5,true]})",
       init + "invalid length 3, expected struct ParameterManagerConfig with 4 elements"},
      // ParameterValue: weight and face_found optional, null as none
      {"inject_parameter_values", R"({"parameters":[{"id":"A","value":0.5}],"faceFound":false})", "null"},
      {"inject_parameter_values",
       R"({"parameters":[{"id":"A","value":0.5,"weight":null,"face_found":null}],"faceFound":false})", "null"},
      {"inject_parameter_values", R"({"parameters":[["A",0.5,null,null]],"faceFound":false})", "null"},
      {"inject_parameter_values", R"({"parameters":[["A",0.5]],"faceFound":false})",
       inject + "invalid length 2, expected struct ParameterValue with 4 elements"},
      {"inject_parameter_values", R"({"parameters":[{"value":0.5}],"faceFound":false})",
       inject + "missing field `id`"},
      {"inject_parameter_values", R"({"parameters":[{"id":"A","value":0.5,"face_found":1}],"faceFound":false})",
       inject + "invalid type: integer `1`, expected a boolean"},
      // MOXParameter
      {"update_parameter_list_from_mox",
       R"({"parameters":[{"name":"A","value":0,"min":0,"max":1,"default_value":0}]})",
       update + "missing field `added_by`"},
      {"update_parameter_list_from_mox", R"({"parameters":[["A","me",0,0,1]]})",
       update + "invalid length 5, expected struct MOXParameter with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, Json::parse(c.args)), c.expect) << c.command << " " << c.args;
}

TEST_F(RecordsTest, ReadersFillNoneAndWritersKeepEveryKeyInOrder) {
  auto value = rec::read<ParameterValue>(Json::parse(R"({"id":"A","value":0.5})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->weight, std::nullopt);
  EXPECT_EQ(value->face_found, std::nullopt);
  EXPECT_EQ(rec::write(*value).dump(), R"({"id":"A","value":0.5,"weight":null,"face_found":null})");

  MOXParameter broken{"P", "me", std::nan(""), 0, 1, 0};
  EXPECT_EQ(rec::write(broken).dump(),
            R"({"name":"P","added_by":"me","value":null,"min":0.0,"max":1.0,"default_value":0.0})");

  EXPECT_EQ(rec::write(default_parameter_manager_config()).dump(),
            R"({"auto_sync_interval_ms":100,"max_parameters":100,"enable_validation":true,"default_parameter_range":[-1.0,1.0]})");

  ParameterAutomation automation{"a1", "Auto", "In", "Out", SineMapping{2, 0.5, 0}, true};
  EXPECT_EQ(rec::write(automation).dump(),
            R"({"id":"a1","name":"Auto","source_parameter":"In","target_parameter":"Out",)"
            R"("mapping_function":{"Sine":{"frequency":2.0,"amplitude":0.5,"phase":0.0}},"enabled":true})");
  EXPECT_EQ(rec::write(MappingFunction{LinearMapping{2, 1}}).dump(), R"({"Linear":{"scale":2.0,"offset":1.0}})");
  EXPECT_EQ(rec::write(MappingFunction{ExponentialMapping{3, 1}}).dump(), R"({"Exponential":{"base":3.0,"scale":1.0}})");
  EXPECT_EQ(rec::write(MappingFunction{CustomMapping{"x*2"}}).dump(), R"({"Custom":{"expression":"x*2"}})");
}

TEST(RelayPayloads, ControllerAndGraphRequests) {
  std::vector<ParameterValue> values{{"KLVN_A", 0.5, std::nullopt, std::nullopt}};
  struct Case {
    Json payload;
    const char* expect;
  } cases[] = {
      {parameter_records_request("inject_parameter_values", values, false, false),
       R"({"type":"inject_parameter_values","data":{"face_found":false,"parameter_values":[{"id":"KLVN_A","value":0.5,"weight":null,"face_found":null}]}})"},
      {parameter_records_request("inject_parameter_data", values, false, true),
       R"({"type":"inject_parameter_data","data":{"face_found":false,"mode":"set","parameter_values":[{"id":"KLVN_A","value":0.5,"weight":null,"face_found":null}]}})"},
      {hotkey_request("h1"), R"({"type":"trigger_mox_hotkey","data":{"hotkey_id":"h1"}})"},
      {model_change_request("m1"), R"({"type":"trigger_mox_model_change","data":{"model_id":"m1"}})"},
      {model_position_preset_request("p1"), R"({"type":"trigger_mox_model_position_preset","data":{"preset_id":"p1"}})"},
      {effects_preset_request("e1"), R"({"type":"trigger_mox_effects_preset","data":{"preset_id":"e1"}})"},
      {model_move_request({0.5, true, 0, -0.25, 0, 0}),
       R"({"type":"trigger_mox_model_move","data":{"timeInSeconds":0.5,"valuesAreRelativeToModel":true,"positionY":-0.25}})"},
      {model_move_request({1, false, 0.1, 0.2, 30, -50}),
       R"({"type":"trigger_mox_model_move","data":{"timeInSeconds":1,"valuesAreRelativeToModel":false,"positionX":0.1,"positionY":0.2,"rotation":30,"size":-50}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload, Json::parse(c.expect));
  testing::FakeApp app;
  ASSERT_TRUE(emit_mox_request(app, hotkey_request("h1")));
  EXPECT_EQ(app.emitted("mox_request").size(), 1u);
}

// The feeds' text form is the tree's own dump, byte for byte, for every shape of request.
TEST(RelayPayloads, RecordsRequestTextIsTheTreesDump) {
  std::vector<std::vector<ParameterValue>> lists = {
      {},
      {{"KLVN_A", 0.5, std::nullopt, std::nullopt}},
      {{"KLVN_Hardware_Memory_Available", 0.83011096954196094, 0.25, true},
       {"KLVN_B", std::nan(""), std::nullopt, false},
       {"name \"quoted\" ü", 1.0, -1e-300, std::nullopt}},
  };
  for (const auto& values : lists)
    for (const char* type : {"inject_parameter_values", "inject_parameter_data"})
      for (bool face_found : {false, true})
        for (bool with_mode : {false, true}) {
          std::string text;
          append_parameter_records_request(text, type, values, face_found, with_mode);
          EXPECT_EQ(text, parameter_records_request(type, values, face_found, with_mode).dump());
        }
  testing::FakeApp app;
  ASSERT_TRUE(emit_parameter_records(app, "inject_parameter_values", lists[2], true, true));
  ASSERT_EQ(app.emitted(kParameterRequestEvent).size(), 1u);
  EXPECT_EQ(app.emitted()[0].payload.dump(),
            parameter_records_request("inject_parameter_values", lists[2], true, true).dump());
}

// A refilled list keeps no trace of its earlier contents.
TEST(RelayPayloads, APutValueReplacesEverythingTheEntryHeld) {
  std::vector<ParameterValue> values{{"A_long_parameter_name_of_before", 0.1, 0.5, true}};
  put_parameter_value(values, 0, "B", 0.75);
  put_parameter_value(values, 1, "C", 0.25);
  EXPECT_EQ(values, (std::vector<ParameterValue>{{"B", 0.75, std::nullopt, std::nullopt},
                                                 {"C", 0.25, std::nullopt, std::nullopt}}));
}

TEST(ParameterErrorText, NumbersArePlainDecimal) {
  EXPECT_EQ(ParameterError::out_of_range(100000, 0.0001, -0.5).text(),
            "Parameter value 100000 is outside valid range [0.0001, -0.5]");
  EXPECT_EQ(ParameterError::invalid_range(-INFINITY, std::nan("")).text(),
            "Invalid parameter range: min (-inf) must be less than max (NaN)");
  EXPECT_EQ(ParameterError::serialization("bad").text(), "Serialization error: bad");
}

}  // namespace
}  // namespace kelvane::mox::test
