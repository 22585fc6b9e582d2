/*
 * Tests text formatting: shortest exact decimal forms for double and float, written without
 * exponents, quoted debug forms with escapes, RFC 3339 timestamps with only as many fraction
 * digits as needed, and Unix milliseconds.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvane;
using namespace std::chrono;

TEST(TextForms, F64IsShortestPositional) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},       {-0.0, "-0"},       {1.0, "1"},           {0.1, "0.1"},
      {-2.5, "-2.5"},   {100.0, "100"},     {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"}, {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // The streamed expected text names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(text::f64(c.in), c.out) << c.out;
}

TEST(TextForms, F32UsesFloatDigits) {
  EXPECT_EQ(text::f32(0.1f), "0.1");
  EXPECT_EQ(text::f32(16777216.0f), "16777216");
  EXPECT_EQ(text::f32(1e-10f), "0.0000000001");
  // Widened to double, 0.1f shows the float's exact value in 17 digits, while f32 gives the
  // shortest float form.
  EXPECT_EQ(text::f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(TextForms, FloatWithPointForErrorTexts) {
  // f64_with_point keeps ".0" on a whole number, where f64 would give "100".
  EXPECT_EQ(text::f64_with_point(100.0), "100.0");
  EXPECT_EQ(text::f64_with_point(30.5), "30.5");
  EXPECT_EQ(text::f64_with_point(std::nan("")), "NaN");
}

TEST(TextForms, DebugForms) {
  EXPECT_EQ(text::debug_opt_str(std::nullopt), "None");
  EXPECT_EQ(text::debug_opt_str(std::string("OBS")), "Some(\"OBS\")");
  EXPECT_EQ(text::debug_str("a\"b\\c\nd\te\x1b"), "\"a\\\"b\\\\c\\nd\\te\\u{1b}\"");
  EXPECT_EQ(text::debug_str("日本"), "\"日本\"");
}

TEST(TextForms, Rfc3339FractionOnlyAsNeeded) {
  auto base = sys_days{2024y / 1 / 2} + 3h + 4min + 5s;
  EXPECT_EQ(text::rfc3339(base), "2024-01-02T03:04:05+00:00");
  // Fraction digits come in groups of three: 120 ms gives three, 1500 us six, 7 ns nine.
  EXPECT_EQ(text::rfc3339(base + 120ms), "2024-01-02T03:04:05.120+00:00");
  EXPECT_EQ(text::rfc3339(base + 1500us), "2024-01-02T03:04:05.001500+00:00");
  EXPECT_EQ(text::rfc3339(base + 7ns), "2024-01-02T03:04:05.000000007+00:00");
  EXPECT_EQ(text::rfc3339(base, text::UtcMark::Z), "2024-01-02T03:04:05Z");
  EXPECT_EQ(text::rfc3339(base + 1500us, text::UtcMark::Z), "2024-01-02T03:04:05.001500Z");
}

TEST(TextForms, UnixMillis) {
  EXPECT_EQ(text::unix_ms(system_clock::time_point{} + 1234567ms), 1234567u);
  // A time before the epoch gives 0 instead of a negative count.
  EXPECT_EQ(text::unix_ms(system_clock::time_point{} - 5s), 0u);
}

TEST(Text, DebugFormEscapesTheControlsThatReorderALine) {
  EXPECT_EQ(text::debug_str("x\xe2\x80\xae" "y\xe2\x81\xa6" "z\xe2\x80\xa8\xc2\x85"), "\"x\\u{202e}y\\u{2066}z\\u{2028}\\u{85}\"");
  // This input comes back unchanged inside quotes, so bytes next to the escaped ones must not be
  // escaped.
  EXPECT_EQ(text::debug_str("\xe2\x80\xaf\xe2\x80"), "\"\xe2\x80\xaf\xe2\x80\"");
}
