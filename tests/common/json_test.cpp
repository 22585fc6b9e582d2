#include "common/json.h"

#include <gtest/gtest.h>

#include "common/strict_record.h"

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

// The library stops at a raw NUL as at the end of the text; both readers refuse what follows a value
// there as any other text after it, and a NUL inside a value as before.
TEST(JsonRead, ARawNulEndsNoTextEarly) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string error_part;
  };
  const Case cases[] = {
      {"{}\0{\"a\":1}"s, "column 3: syntax error while parsing value - invalid literal; last read: '{}<U+0000>'; expected end of input"},
      {"{\"id\":1,\"cmd\":\"get_platform\"}\0junk"s, "<U+0000>'; expected end of input"},
      {"[1] \n\0"s, "line 2, column 1: syntax error while parsing value - invalid literal"},
      {"\0"s, "unexpected end of input"},
      {"[1,\0]"s, "unexpected end of input"},
      {"\"a\0b\""s, "control character U+0000 (NUL) must be escaped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    auto plain = parse_json(c.text);
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find(c.error_part), std::string::npos) << plain.error();
    auto strict = rec::strict::parse_marking_repeats(c.text);
    EXPECT_EQ(strict ? std::string("read") : strict.error(), plain.error());
  }
  EXPECT_EQ(parse_json("{\"a\":\"\\u0000\"}"), Json::parse(R"({"a":"\u0000"})")) << "an escaped NUL is text";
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
