#include "common/json.h"

#include <gtest/gtest.h>

using namespace kelvane;

TEST(JsonRead, NumbersAndKeysFollowTheReadingModel) {
  auto v = parse_json(R"({"b":1,"a":-1,"c":18446744073709551615,"d":18446744073709551616,"e":1.0,"a":2})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE((*v)["c"].is_number_unsigned());
  EXPECT_TRUE((*v)["d"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["a"], 2);  // the later of two equal keys wins
  EXPECT_EQ(v->begin().key(), "a");  // visited in ascending byte order
}

TEST(JsonRead, RefusesDeepNestingOverflowAndBadSyntax) {
  std::string ok(64, '['), deep(65, '[');
  ok += std::string(64, ']');
  deep += std::string(65, ']');
  EXPECT_TRUE(parse_json(ok));
  auto d = parse_json(deep);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "JSON nested deeper than 64 levels");
  auto o = parse_json("[1e400]");
  ASSERT_FALSE(o);
  EXPECT_NE(o.error().find("number overflow"), std::string::npos) << o.error();
  EXPECT_FALSE(parse_json("{\"a\":"));
}

TEST(JsonRead, DescribesFoundValues) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "null"},     {"true", "boolean `true`"}, {"5", "integer `5`"},
      {"-1", "integer `-1`"}, {"100.0", "floating point `100.0`"}, {"0.5", "floating point `0.5`"},
      {R"("a\"b")", R"(string "a\"b")"}, {"[1]", "sequence"}, {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json(Json::parse(c.json)), c.text) << c.json;
}
