/*
 * Checks custom-parameter definitions through two commands, validate_custom_parameter_cmd and
 * create_custom_parameter, by comparing their answer strings against table rows. The rows come
 * from the fixture's definition(name, min, max, default, explanation), with defaults left to the
 * fixture, and the fixture's call returns each command's answer as text. The first table also
 * fixes the order of the checks: when a definition has several faults, only the earliest failing
 * step reports. The remaining tests fill the manager's state with taken names, using with_state
 * and claim_new_name. They show that validation reserves nothing and that creation sends a request
 * only for what validates.
 */
#include <cmath>
#include <limits>

#include "mox_fixture.h"

namespace kelvane::mox::test {
namespace {

// Infinite bounds reach the finiteness check, except when min and max are both infinite. Then the
// min < max check fails first, because inf < inf is false, and it reports "min (inf) must be less
// than max (inf)".
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN can stand for the min, the max or the default value. With min 1 and max 0, the range-order
// error still comes before the NaN default is looked at.
const double kNaN = std::nan("");

// Builds n copies of unit, and returns an empty string for n <= 0. The rows count in units, not
// bytes: 100 copies of the two-byte unit are 200 bytes, yet they get bad_name rather than "too
// long". The 100 limit therefore counts characters.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

using ValidationTest = MoxFixture;

// Each row: the definition and what validate_custom_parameter_cmd answers ("true" or the error). Creation
// applies the same rules: it answers null where validation answers true, and the same error otherwise.
TEST_F(ValidationTest, EarliestFailingCheckWinsAndCreationAgrees) {
  // Only the errors from the MOX layer carry this prefix. The empty-name, range-order and
  // out-of-range-value errors start with "error: " alone.
  const std::string comm = "error: MOX communication error: ";
  // The VTube Studio naming rule. 100 'a's pass the 100-character limit but break the 4 to 32
  // rule, so they get this text.
  const std::string bad_name =
      comm + "Parameter name must be 4 to 32 letters, digits or underscores (VTube Studio accepts no other characters)";
  // Pairs one definition with the answer validation must give. "true" stands for acceptance, which
  // creation reports as "null".
  struct Case {
    Json parameter;
    std::string expect;
  } cases[] = {
      {definition(" \t "), "error: Parameter name cannot be empty"},
      {definition("\xE3\x80\x80\xC2\xA0"), "error: Parameter name cannot be empty"},  // ideographic space, NBSP
      {definition(""), "error: Parameter name cannot be empty"},
      {definition(" Face "), bad_name},
      {definition(repeat("a", 100)), bad_name},
      {definition(repeat("a", 101)), comm + "Parameter name too long (max 100 characters)"},
      {definition(repeat("\xC3\xA9", 60)), bad_name},
      {definition(repeat("\xC3\xA9", 100)), bad_name},
      {definition(repeat("\xC3\xA9", 101)), comm + "Parameter name too long (max 100 characters)"},
      {definition("a\nb"), comm + "Parameter name contains invalid characters"},
      {definition("a\rb"), comm + "Parameter name contains invalid characters"},
      {definition(std::string("a\0b", 3)), comm + "Parameter name contains invalid characters"},
      {definition("a\tb\x01"), bad_name},
      {definition("A", 1, 1, 1), "error: Invalid parameter range: min (1) must be less than max (1)"},
      {definition("A", 2, -1, 0), "error: Invalid parameter range: min (2) must be less than max (-1)"},
      {definition("A", 0, 1e-17, 0), comm + "Parameter range too small"},
      {definition("Eps1", 0, std::numeric_limits<double>::epsilon(), 0), "true"},
      {definition("A", -kInf, kInf, 0), comm + "Parameter range must be finite"},
      {definition("A", kNaN, 1, 0), comm + "Parameter range must be finite"},
      {definition("A", 0, kNaN, 0), comm + "Parameter range must be finite"},
      {definition("A", kInf, kInf, 0), "error: Invalid parameter range: min (inf) must be less than max (inf)"},
      {definition("A", 0, 1, kNaN), comm + "Parameter value must be finite"},
      {definition("A", 0, 1, kInf), comm + "Parameter value must be finite"},
      {definition("A", 0, 1, 2), "error: Parameter value 2 is outside valid range [0, 1]"},
      {definition("A", 0.0001, 100000, -0.5), "error: Parameter value -0.5 is outside valid range [0.0001, 100000]"},
      {definition("Low1", 0, 1, 0), "true"},
      {definition("High1", 0, 1, 1), "true"},
      {definition("Long1", 0, 1, 0, repeat("x", 255)), "true"},
      {definition("A", 0, 1, 0, repeat("x", 300)), bad_name},
      {definition("Long2", 0, 1, 0, repeat("x", 300)),
       comm + "Parameter explanation too long for VTube Studio (max 255 characters)"},
      {definition("Long3", 0, 1, 0, repeat("\xC3\xA9", 500)),
       comm + "Parameter explanation too long for VTube Studio (max 255 characters)"},
      {definition("A", 0, 1, 0, repeat("x", 501)), comm + "Parameter explanation too long (max 500 characters)"},
      {definition("FaceAngleX"), comm + "Parameter name belongs to a VTube Studio tracking parameter"},
      {definition("Abcd", 0, 1000001, 0),
       comm + "Parameter min, max and default value must lie between -1000000 and 1000000"},
      // Several faults: the earliest step reports.
      {definition(repeat("a", 101), 2, 1, 5), comm + "Parameter name too long (max 100 characters)"},
      {definition(repeat("a", 100) + "\n", 0, 1, 0), comm + "Parameter name too long (max 100 characters)"},
      {definition("  ", 2, 1, 5), "error: Parameter name cannot be empty"},
      {definition("A\n", 2, 1, 5), comm + "Parameter name contains invalid characters"},
      {definition("A", 1, 0, kNaN), "error: Invalid parameter range: min (1) must be less than max (0)"},
      {definition("A", 0, 1, 3, repeat("x", 501)), "error: Parameter value 3 is outside valid range [0, 1]"},
  };
  // Every row goes through both commands, so the two cannot drift apart. The dumped parameter
  // names the failing row in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(call("validate_custom_parameter_cmd", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
    EXPECT_EQ(call("create_custom_parameter", {{"parameter", c.parameter}}), c.expect == "true" ? "null" : c.expect)
        << c.parameter.dump();
  }
}

// A name the back end knows (created, listed by VTube Studio, or on its way) is refused by the bare
// validation with creation's own text, so what validates can be created.
TEST_F(ValidationTest, ValidationRefusesATakenNameAsCreationDoes) {
  // Creating Face1 first makes it a name the back end already knows. ASSERT stops the test here if
  // creation fails.
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("Face1")}}), "null");
  // Writes straight into the manager's state, as if VTube Studio had listed these names.
  // FaceAngleX is also a tracking name, which lets the row below show that "already exists" is
  // checked before the tracking-name refusal.
  with_state([](ParameterManagerState& s) { s.active_parameters["Listed1"] = {}; s.active_parameters["FaceAngleX"] = {}; });
  // Reserves Flying1 under the manager's lock as a creation in progress, so a name that is only on
  // its way already counts as taken.
  ASSERT_TRUE((*manager->lock())->claim_new_name("Flying1"));
  struct Case {
    Json parameter;
    std::string expect;
  } cases[] = {
      {definition("Face1"), "error: Parameter 'Face1' already exists"},
      {definition("Face1", 0, 2, 1), "error: Parameter 'Face1' already exists"},
      {definition("Listed1"), "error: Parameter 'Listed1' already exists"},
      {definition("Flying1"), "error: Parameter 'Flying1' already exists"},
      // Listed by VTube Studio: "already exists" comes before the tracking names' refusal.
      {definition("FaceAngleX"), "error: Parameter 'FaceAngleX' already exists"},
      // The definition's own faults still report first.
      {definition("Face1", 1, 0, 0), "error: Invalid parameter range: min (1) must be less than max (0)"},
      {definition("face1"), "true"},
      {definition("Face1 "), "error: MOX communication error: Parameter name must be 4 to 32 letters, digits or "
                             "underscores (VTube Studio accepts no other characters)"},
  };
  // Each case is validated twice. An identical second answer shows the first call left the name
  // neither claimed nor freed.
  for (const auto& c : cases) {
    EXPECT_EQ(call("validate_custom_parameter_cmd", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
    // Validation claims nothing: the name stays as free or as taken as it was.
    EXPECT_EQ(call("validate_custom_parameter_cmd", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
  }
  // Clears what was emitted so far, including Face1's request, so the count below covers only the
  // creation loop.
  app.clear_emitted();
  for (const auto& c : cases)
    EXPECT_EQ(call("create_custom_parameter", {{"parameter", c.parameter}}), c.expect == "true" ? "null" : c.expect)
        << c.parameter.dump();
  // Only face1 validates, since names compare case-sensitively with Face1, so exactly one creation
  // request goes out.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ValidationTest, CreateRefusesWhatValidationRefusesAndKeepsTheNameAsGiven) {
  // A range of 1e-17 is refused by the definition checks, before any request could be built.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("A", 0, 1e-17, 0)}}),
            "error: MOX communication error: Parameter range too small");
  // Nothing is emitted for a refused creation.
  EXPECT_TRUE(app.emitted().empty());
  // An accepted creation answers "null".
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("Face1")}}), "null");
  // The name is stored exactly as given, and the next line checks that it is sent the same way.
  EXPECT_TRUE(state_copy().custom_parameters.contains("Face1"));
  EXPECT_EQ(requests().at(0)["data"]["parameter_name"], "Face1");
}

// What VTube Studio's public API refuses is refused before anything goes out, and leaves the name free.
TEST_F(ValidationTest, CreateRefusesWhatVTubeStudioRefuses) {
  const std::string comm = "error: MOX communication error: ";
  const std::string bad_name = comm + "Parameter name must be 4 to 32 letters, digits or underscores (VTube Studio accepts no other characters)";
  const std::string bad_number = comm + "Parameter min, max and default value must lie between -1000000 and 1000000";
  struct Case {
    Json parameter;
    std::string expect;
  } cases[] = {
      {definition("Ab1"), bad_name},
      {definition("KLVN Acc 2"), bad_name},
      {definition("KLVN-Acc"), bad_name},
      {definition(" Face "), bad_name},
      {definition("FaÃ©" "e"), bad_name},
      {definition(repeat("a", 33)), bad_name},
      {definition(repeat("a", 40)), bad_name},
      {definition("FaceAngleX"), comm + "Parameter name belongs to a VTube Studio tracking parameter"},
      {definition("MouthOpen"), comm + "Parameter name belongs to a VTube Studio tracking parameter"},
      {definition("Abcd", 0, 1, 0, repeat("x", 300)), comm + "Parameter explanation too long for VTube Studio (max 255 characters)"},
      {definition("Abcd", 0, 1, 0, repeat("x", 256)), comm + "Parameter explanation too long for VTube Studio (max 255 characters)"},
      // An emoji is two UTF-16 units, as VTube Studio counts them.
      {definition("Abcd", 0, 1, 0, repeat("x", 254) + "\xF0\x9F\x98\x80"), comm + "Parameter explanation too long for VTube Studio (max 255 characters)"},
      {definition("Abcd", -2000000, 1, 0), bad_number},
      {definition("Abcd", 0, 1000001, 0), bad_number},
      // The definition's own checks still come first.
      {definition(repeat("a", 101)), comm + "Parameter name too long (max 100 characters)"},
      {definition("Ab1", 1, 0, 0), "error: Invalid parameter range: min (1) must be less than max (0)"},
  };
  // Each refusal must be given the same way by single and batch creation.
  for (const auto& c : cases) {
    EXPECT_EQ(call("create_custom_parameter", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
    // The batch command answers one string per item, prefixed with its index. substr(7) drops the
    // 7-character "error: ", so "error: X" becomes "Parameter 0: X".
    EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", Json::array({c.parameter})}}),
              Json::array({"Parameter 0: " + c.expect.substr(7)}).dump());
  }
  // After all the refusals nothing has gone out and no custom parameter is stored, so every
  // refused name is still free.
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(state_copy().custom_parameters.empty());

  // The edges VTube Studio takes, and a corrected retry of a refused name.
  for (const auto& ok : {definition("Abcd"), definition(repeat("Z9", 16), -1000000, 1000000, 1000000, repeat("x", 255)),
                         definition("faceanglex"), definition("KLVN_Acc_2")})
    EXPECT_EQ(call("create_custom_parameter", {{"parameter", ok}}), "null") << ok.dump();
  // One request each for the four accepted edge cases: the shortest name, a 32-character name with
  // bounds of ±1000000 and a 255-character explanation, a lowercase tracking name, and
  // underscores.
  EXPECT_EQ(requests().size(), 4u);
}

}  // namespace
}  // namespace kelvane::mox::test
