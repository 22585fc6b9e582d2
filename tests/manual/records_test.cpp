/*
 * Checks how `rec::read` turns JSON into controller records and how `rec::write` lays them out
 * again. Each case starts from the complete controller built by `controller_json`, and `with` and
 * `without` alter copies of it, so a case differs from a valid record only by the keys it names.
 * The first test compares whole error strings, so their wording is pinned. The second checks the
 * defaults filled in on read and the key order and null forms produced on write.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mox_parameters/controllers/manual/controller_state.h"

using namespace kelvane;
using namespace kelvane::manual;

namespace {

// Every required key is present. `conditional_settings` is absent, and this object still reads, so
// that key may be left out.
Json controller_json() {
  return Json::parse(R"({"id":"c1","name":"Mode","parameter_name":"KLVN_MODE","explanation":"","min_value":0,
    "max_value":1,"default_value":0,"current_value":0.5,"step_size":0.1,"control_mode":"Default",
    "keyboard_bindings":{},"is_active":true,"polling_enabled":true})");
}

// The object is taken by value, so each call edits a copy and the base stays whole. Erasing a key
// that is not there leaves the object unchanged.
Json without(Json j, std::initializer_list<const char*> keys) {
  for (auto k : keys) j.erase(k);
  return j;
}

// Also by value; an existing key is overwritten and a new one is added.
Json with(Json j, const char* key, Json value) {
  j[key] = std::move(value);
  return j;
}

// With `name` and `step_size` both removed, only `name` is reported, so the reader stops at the
// first missing key in field order. A wrong type, though, is reported even when a key is also
// missing.
TEST(ManualRecords, ControllerReadsAndErrorsNameTheFirstFault) {
  struct Case {
    Json input;
    std::string error;  // empty: reads
  } cases[] = {
      {controller_json(), ""},
      {with(controller_json(), "unknown", Json{{"any", {1, 2}}}), ""},
      {without(controller_json(), {"name", "step_size"}), "missing field `name`"},
      {without(controller_json(), {"polling_enabled"}), "missing field `polling_enabled`"},
      // A wrong value ends the read before missing fields are looked for.
      {with(without(controller_json(), {"id"}), "min_value", "0"), "invalid type: string \"0\", expected f64"},
      {with(controller_json(), "is_active", 1), "invalid type: integer `1`, expected a boolean"},
      {with(controller_json(), "conditional_settings", nullptr),
       "invalid type: null, expected struct ConditionalSettings"},
      {with(controller_json(), "keyboard_bindings", nullptr), "invalid type: null, expected struct KeyboardBindings"},
      {with(controller_json(), "control_mode", "step"), "unknown variant `step`, expected `Default` or `Step`"},
      {with(controller_json(), "control_mode", Json{{"Step", nullptr}}), ""},
      {with(controller_json(), "control_mode", Json{{"Step", 1}}), "invalid type: integer `1`, expected unit variant"},
      {Json::array({"c1", "n", "KLVN_N", "", 0, 1, 0, 0, 1, "Step", Json::object(), true, true}), ""},
      {Json::array({"c1", "n", "KLVN_N", "", 0, 1, 0, 0, 1, "Step", Json::object(), true, true, Json::array({true}),
                    1}),
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // The same reader accepts positional arrays. The 13-element array reads because the fields
    // after `polling_enabled` may be absent, while 15 elements exceed the 14 fields and fail.
    auto r = rec::read<CustomParameterController>(c.input);
    // An empty expected error means the read must succeed. Otherwise the whole Result, message
    // included, must equal a failure with exactly that text.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.input.dump() << ": " << r.error();
    } else {
      EXPECT_EQ(r, Result<CustomParameterController>(fail(c.error))) << c.input.dump();
    }
  }
}

TEST(ManualRecords, DefaultsAndWrittenForm) {
  auto c = rec::read<CustomParameterController>(with(controller_json(), "min_value", 5));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->min_value, 5.0);
  // NaN shows how a non-finite value is written: its read form is null.
  c->current_value = std::nan("");
  auto written = rec::write(*c);
  // Keys are collected in written order. `conditional_settings` appears even though the input
  // lacked it.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "parameter_name", "explanation", "min_value", "max_value",
                                            "default_value", "current_value", "step_size", "control_mode",
                                            "keyboard_bindings", "is_active", "polling_enabled",
                                            "conditional_settings"}));
  EXPECT_EQ(to_read_form(written["current_value"]), Json(nullptr));
  // Empty bindings write each key as null rather than dropping it.
  EXPECT_EQ(to_read_form(written["keyboard_bindings"]),
            Json::parse(R"({"increase_key":null,"decrease_key":null,"value_bindings":null})"));
  // Settings missing on read are written as their defaults: disabled, no conditions, `And`.
  EXPECT_EQ(to_read_form(written["conditional_settings"]),
            Json::parse(R"({"enabled":false,"conditions":[],"operator":"And"})"));

  // Settings from a short array, config with its range left out, and the lengths that fail.
  auto settings = rec::read<ConditionalSettings>(Json::array({true}));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  // A one-element array sets only `enabled`; `op` keeps its default `And`.
  EXPECT_EQ(settings->op, LogicalOperator::And);
  // An empty array fails with a length error, so at least one element is required.
  EXPECT_EQ(rec::read<ConditionalSettings>(Json::array()),
            Result<ConditionalSettings>(fail("invalid length 0, expected struct ConditionalSettings with 3 elements")));
  auto config = rec::read<ParameterControllerConfig>(Json{{"control_mode", "Step"}, {"step_size", 1}});
  ASSERT_TRUE(config);
  // All three range fields are optional and stay empty when left out, while `control_mode` is
  // required.
  EXPECT_FALSE(config->min_value || config->max_value || config->default_value);
  EXPECT_EQ(rec::read<ParameterControllerConfig>(Json{{"step_size", 1}}),
            Result<ParameterControllerConfig>(fail("missing field `control_mode`")));
}

}  // namespace
