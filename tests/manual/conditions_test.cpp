#include "mox_parameters/controllers/manual/conditions.h"

#include <gtest/gtest.h>

using namespace kelvane::manual;

namespace {

CustomParameterController source(std::string id, std::string name, double value, bool active = true) {
  CustomParameterController c;
  c.id = std::move(id);
  c.parameter_name = std::move(name);
  c.current_value = value;
  c.is_active = active;
  return c;
}

Registry registry() {
  Registry r;
  for (auto c : {source("a", "KLVN_A", 1), source("b", "KLVN_B", 0.1 + 0.2), source("off", "KLVN_OFF", 5, false),
                 source("e", "KLVN_E", 1.0000000000000002)})
    r[c.id] = c;
  return r;
}

Condition cond(std::string src, ConditionOperator op, double value) { return {"x", std::move(src), op, value}; }

TEST(ManualConditions, OperatorsAndTheirCombinations) {
  using O = ConditionOperator;
  using L = LogicalOperator;
  auto t = cond("KLVN_A", O::Equal, 1);        // true
  auto f = cond("KLVN_A", O::GreaterThan, 1);  // false
  struct Case {
    std::vector<Condition> conditions;
    L op;
    bool enabled;
    bool expect;
  } cases[] = {
      {{t}, L::And, true, true},
      {{cond("KLVN_B", O::Equal, 0.3)}, L::And, true, true},   // difference below epsilon
      {{cond("KLVN_E", O::Equal, 1)}, L::And, true, false},    // difference equal to epsilon
      {{cond("KLVN_E", O::NotEqual, 1)}, L::And, true, true},
      {{cond("KLVN_A", O::GreaterThanOrEqual, 1), cond("KLVN_A", O::LessThanOrEqual, 1)}, L::And, true, true},
      {{cond("KLVN_A", O::LessThan, 1)}, L::And, true, false},
      // An inactive or unknown source is false for every operator.
      {{cond("KLVN_OFF", O::NotEqual, 0)}, L::And, true, false},
      {{cond("KLVN_NONE", O::NotEqual, 0)}, L::Or, true, false},
      {{t, f}, L::And, true, false},
      {{t, f}, L::Or, true, true},
      {{f, f}, L::Nor, true, true},
      {{t, f}, L::Nor, true, false},
      {{t, f, f}, L::Xor, true, true},
      {{t, t, f}, L::Xor, true, false},
      // Disabled, or enabled with nothing to check: the gate is open.
      {{f}, L::And, false, true},
      {{}, L::And, true, true},
  };
  auto r = registry();
  for (const auto& c : cases) {
    ConditionalSettings s{c.enabled, c.conditions, c.op};
    EXPECT_EQ(evaluate_conditions(s, r), c.expect) << describe_conditions(s) << " enabled " << c.enabled;
  }
}

TEST(ManualConditions, StatusesDescriptionsAndInvalidSources) {
  auto r = registry();
  r["a"].conditional_settings = {true, {cond("KLVN_B", ConditionOperator::GreaterThan, 0.5)}, LogicalOperator::And};
  r["b"].conditional_settings = {
      true,
      {cond("KLVN_A", ConditionOperator::Equal, 1), cond("KLVN_B", ConditionOperator::LessThan, -2),
       cond("KLVN_A", ConditionOperator::GreaterThanOrEqual, 1e21)},
      LogicalOperator::Or};
  r["e"].conditional_settings = {false, {cond("KLVN_A", ConditionOperator::Equal, 1)}, LogicalOperator::And};
  auto statuses = collect_condition_statuses(r);
  EXPECT_EQ(statuses["a"].description, "KLVN_B > 0.5");
  EXPECT_FALSE(statuses["a"].satisfied);
  EXPECT_TRUE(statuses["a"].enabled);
  EXPECT_EQ(statuses["b"].description, "(KLVN_A == 1 OR KLVN_B < -2 OR KLVN_A >= 1000000000000000000000)");
  EXPECT_TRUE(statuses["b"].satisfied);
  EXPECT_EQ(statuses["e"].description, "No conditions");
  EXPECT_FALSE(statuses["e"].enabled);
  EXPECT_EQ(statuses["e"].current_value, 1.0000000000000002);

  r["a"].conditional_settings.conditions = {cond("KLVN_b", ConditionOperator::Equal, 0),
                                            cond("KLVN_a", ConditionOperator::Equal, 0),
                                            cond("KLVN_OFF", ConditionOperator::Equal, 0),
                                            cond("KLVN_b", ConditionOperator::Equal, 0), cond("KLVN_B", ConditionOperator::Equal, 0)};
  EXPECT_EQ(invalid_condition_sources("a", r), (std::vector<std::string>{"KLVN_OFF", "KLVN_a", "KLVN_b"}));
  EXPECT_TRUE(invalid_condition_sources("missing", r).empty());
  EXPECT_EQ(active_controllers(r).size(), 3u);
}

}  // namespace
