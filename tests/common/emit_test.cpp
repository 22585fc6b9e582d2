#include "common/emit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/fake_app.h"

namespace kelvane::emit_test {
namespace {

enum class Side { Left, Right };
constexpr auto kelvane_enum(rec::tag<Side>) { return rec::variants<Side>({{"Left", Side::Left}, {"Right", Side::Right}}); }

struct Reading {
  float level = 0;
  double value = 0;
  std::uint64_t count = 0;
  std::int32_t offset = 0;
  bool on = false;
  std::optional<double> weight;
  std::string name;
  Side side = Side::Left;
  std::vector<std::optional<bool>> flags;
  static constexpr auto kelvane_record() {
    return rec::record("Reading", rec::field("level", &Reading::level), rec::field("value", &Reading::value),
                       rec::field("count", &Reading::count), rec::field("offset", &Reading::offset),
                       rec::field("on", &Reading::on), rec::field("weight", &Reading::weight),
                       rec::field("name", &Reading::name), rec::field("side", &Reading::side),
                       rec::field("flags", &Reading::flags));
  }
};

struct Nest {
  Reading inner;
  std::vector<Reading> all;
  Json extra;
  static constexpr auto kelvane_record() {
    return rec::record("Nest", rec::field("inner", &Nest::inner), rec::field("all", &Nest::all),
                       rec::field("extra", &Nest::extra));
  }
};

template <class T>
std::string text_of(const T& v) {
  std::string out;
  json_text::append(out, v);
  return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text is the writer's own, byte for byte: every number form, escapes, nulls and nesting.
TEST(JsonText, WritesWhatTheRecordTreeDumps) {
  std::vector<Reading> cases = {
      {},
      {0.3f, 0.1, 42, -7, true, 1.0, "KLVN_Audio_Input_Level", Side::Right, {true, std::nullopt, false}},
      {-0.0f, -0.0, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int32_t>::min(), false,
       std::nullopt, "", Side::Left, {}},
      {1e-7f, 1e21, 0, 0, false, 5e-324, "quote \" slash \\ line\n tab\t bell\x07", Side::Left, {}},
      {3.4e38f, 123456789.123456789, 1, 1, true, std::numeric_limits<double>::max(), "grüße 漢字", Side::Right, {}},
      {std::nanf(""), std::nan(""), 2, -2, true, kInf, "/slash/ and \x7f", Side::Left, {std::nullopt}},
      {std::numeric_limits<float>::infinity(), -kInf, 3, 3, false, 16.988903045803905, "x", Side::Left, {}},
      {0.99999994f, 1e-5, 4, 4, false, 100.0, "y", Side::Left, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c), rec::write(c).dump()) << rec::write(c).dump();
  Nest nest{cases[1], {cases[0], cases[3]}, Json{{"b", 1}, {"a", {nullptr, 2.5}}}};
  EXPECT_EQ(text_of(nest), rec::write(nest).dump());
  EXPECT_EQ(text_of(std::vector<double>{}), "[]");
}

// Text the writer refuses fails the emit with the writer's own reason, and nothing goes out.
TEST(JsonText, TextThatIsNotUtf8FailsTheEmit) {
  Reading bad;
  bad.name = "\xff\xfe";
  std::string expected;
  try {
    (void)rec::write(bad).dump();
  } catch (const std::exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  testing::FakeApp app;
  auto sent = emit(app, "reading", bad);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), expected);
  EXPECT_EQ(app.emit_attempts(), 0u);
}

// An emitter with no use for text reads back the same payload the tree would have given it.
TEST(JsonText, AnEmitterWithoutATextPathReceivesTheSamePayload) {
  testing::FakeApp app;
  Reading r{0.3f, 0.1, 42, -7, true, 1.0, "n", Side::Right, {true}};
  ASSERT_TRUE(emit(app, "reading", r));
  Json sorted{{"b", "ü"}, {"a", {1, 2.5, nullptr}}};
  ASSERT_TRUE(emit(app, "tree", sorted));
  ASSERT_EQ(app.emitted().size(), 2u);
  EXPECT_EQ(app.emitted()[0].payload, to_read_form(rec::write(r)));
  EXPECT_EQ(app.emitted()[1].payload, sorted);
  EXPECT_FALSE(app.emit_text("broken", "{\"a\":"));
}

}  // namespace
}  // namespace kelvane::emit_test
