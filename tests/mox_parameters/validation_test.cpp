#include <cmath>
#include <limits>

#include "mox_fixture.h"

namespace kelvane::mox::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

using ValidationTest = MoxFixture;

// Each row: the definition and what validate_custom_parameter_cmd answers ("true" or the error).
TEST_F(ValidationTest, EarliestFailingCheckWins) {
  const std::string comm = "error: MOX communication error: ";
  struct Case {
    Json parameter;
    std::string expect;
  } cases[] = {
      {definition(" \t "), "error: Parameter name cannot be empty"},
      {definition("\xE3\x80\x80\xC2\xA0"), "error: Parameter name cannot be empty"},  // ideographic space, NBSP
      {definition(""), "error: Parameter name cannot be empty"},
      {definition(" Face "), "true"},
      {definition(repeat("a", 100)), "true"},
      {definition(repeat("a", 101)), comm + "Parameter name too long (max 100 characters)"},
      {definition(repeat("\xC3\xA9", 60)), "true"},
      {definition(repeat("\xC3\xA9", 100)), "true"},
      {definition(repeat("\xC3\xA9", 101)), comm + "Parameter name too long (max 100 characters)"},
      {definition("a\nb"), comm + "Parameter name contains invalid characters"},
      {definition("a\rb"), comm + "Parameter name contains invalid characters"},
      {definition(std::string("a\0b", 3)), comm + "Parameter name contains invalid characters"},
      {definition("a\tb\x01"), "true"},
      {definition("A", 1, 1, 1), "error: Invalid parameter range: min (1) must be less than max (1)"},
      {definition("A", 2, -1, 0), "error: Invalid parameter range: min (2) must be less than max (-1)"},
      {definition("A", 0, 1e-17, 0), comm + "Parameter range too small"},
      {definition("A", 0, std::numeric_limits<double>::epsilon(), 0), "true"},
      {definition("A", -kInf, kInf, 0), comm + "Parameter range must be finite"},
      {definition("A", kNaN, 1, 0), comm + "Parameter range must be finite"},
      {definition("A", 0, kNaN, 0), comm + "Parameter range must be finite"},
      {definition("A", kInf, kInf, 0), "error: Invalid parameter range: min (inf) must be less than max (inf)"},
      {definition("A", 0, 1, kNaN), comm + "Parameter value must be finite"},
      {definition("A", 0, 1, kInf), comm + "Parameter value must be finite"},
      {definition("A", 0, 1, 2), "error: Parameter value 2 is outside valid range [0, 1]"},
      {definition("A", 0.0001, 100000, -0.5), "error: Parameter value -0.5 is outside valid range [0.0001, 100000]"},
      {definition("A", 0, 1, 0), "true"},
      {definition("A", 0, 1, 1), "true"},
      {definition("A", 0, 1, 0, repeat("x", 500)), "true"},
      {definition("A", 0, 1, 0, repeat("\xC3\xA9", 500)), "true"},
      {definition("A", 0, 1, 0, repeat("x", 501)), comm + "Parameter explanation too long (max 500 characters)"},
      // Several faults: the earliest step reports.
      {definition(repeat("a", 101), 2, 1, 5), comm + "Parameter name too long (max 100 characters)"},
      {definition(repeat("a", 100) + "\n", 0, 1, 0), comm + "Parameter name too long (max 100 characters)"},
      {definition("  ", 2, 1, 5), "error: Parameter name cannot be empty"},
      {definition("A\n", 2, 1, 5), comm + "Parameter name contains invalid characters"},
      {definition("A", 1, 0, kNaN), "error: Invalid parameter range: min (1) must be less than max (0)"},
      {definition("A", 0, 1, 3, repeat("x", 501)), "error: Parameter value 3 is outside valid range [0, 1]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("validate_custom_parameter_cmd", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
}

TEST_F(ValidationTest, CreateRefusesWhatValidationRefusesAndKeepsTheNameAsGiven) {
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("A", 0, 1e-17, 0)}}),
            "error: MOX communication error: Parameter range too small");
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition(" Face ")}}), "null");
  EXPECT_TRUE(state_copy().custom_parameters.contains(" Face "));
  EXPECT_EQ(requests().at(0)["data"]["parameter_name"], " Face ");
}

}  // namespace
}  // namespace kelvane::mox::test
