#include "common/record.h"
#include "common/strict_record.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvane;

namespace {

enum class Mode { Step, Toggle, Hold };
constexpr auto kelvane_enum(rec::tag<Mode>) {
  return rec::variants<Mode>({{"Step", Mode::Step}, {"Toggle", Mode::Toggle}, {"Hold", Mode::Hold}});
}

struct Inner {
  bool enabled = false;
  std::vector<std::string> items;
  static constexpr auto kelvane_record() {
    return rec::record("Inner", rec::field("enabled", &Inner::enabled), rec::field("items", &Inner::items).defaulted());
  }
};

Inner default_inner() { return Inner{true, {"x"}}; }

struct Outer {
  std::string name;
  std::uint32_t count = 0;
  double level = 0;
  std::optional<std::string> note;
  Mode mode = Mode::Step;
  Inner inner;
  static constexpr auto kelvane_record() {
    return rec::record("Outer", rec::field("name", &Outer::name), rec::field("count", &Outer::count),
                       rec::field("level", &Outer::level), rec::field("note", &Outer::note),
                       rec::field("mode", &Outer::mode), rec::field("inner", &Outer::inner).defaulted(default_inner));
  }
};

std::string read_error(const char* json) {
  auto r = rec::read<Outer>(Json::parse(json));
  return r ? "ok" : r.error();
}

}  // namespace

TEST(RecordReader, ErrorTexts) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"name":"a","count":1,"level":1,"mode":"Step"})", "ok"},
      // a wrong value wins over a missing field
      {R"({"count":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"level":2})", "missing field `name`"},
      {R"({"name":"a","level":1,"mode":"Step"})", "missing field `count`"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct Outer"},
      {"\"Outer\"", "invalid type: string \"Outer\", expected struct Outer"},
      // strict unsigned numbers
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":30.0})", "invalid type: floating point `30.0`, expected u32"},
      {R"({"name":"a","count":4294967295,"level":-3,"mode":"Hold"})", "ok"},
      {R"({"level":"1"})", "invalid type: string \"1\", expected f64"},
      // enumerations
      {R"({"mode":"step"})", "unknown variant `step`, expected one of `Step`, `Toggle`, `Hold`"},
      {R"({"name":"a","count":1,"level":1,"mode":{"Toggle":null}})", "ok"},
      {R"({"mode":{"Toggle":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"mode":{"Step":null,"Hold":null}})", "invalid value: map, expected map with a single key"},
      {R"({"mode":3})", "invalid type: integer `3`, expected string or map"},
      // nested records and lists add no path
      {R"({"inner":null})", "invalid type: null, expected struct Inner"},
      {R"({"inner":{"enabled":true,"items":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"inner":{"enabled":true,"items":null}})", "invalid type: null, expected a sequence"},
      {R"({"inner":{"items":[]}})", "missing field `enabled`"},
      // the array form
      {R"(["a",1,1.5,null,"Step"])", "ok"},
      {R"(["a",1,1.5,null])", "invalid length 4, expected struct Outer with 6 elements"},
      {R"(["a",1,1.5,null,"Step",[true],7])", "invalid length 7, expected fewer elements in array"},
      {R"(["a",1,1.5,null,"Step",[]])", "invalid length 0, expected struct Inner with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

TEST(RecordReader, NumbersOutsideTheirTypeAreRefusedNotWrapped) {
  struct Case {
    const char* json;
    std::string (*read)(const Json&);
    const char* error;
  };
  auto as = []<class T>(rec::tag<T>) {
    return +[](const Json& v) {
      auto r = rec::read<T>(v);
      return r ? std::string("ok") : r.error();
    };
  };
  Case cases[] = {
      {"4294967310", as(rec::tag<std::uint16_t>{}), "invalid value: integer `4294967310`, expected u16"},
      {"65536", as(rec::tag<std::uint16_t>{}), "invalid value: integer `65536`, expected u16"},
      {"65535", as(rec::tag<std::uint16_t>{}), "ok"},
      {"4294967310", as(rec::tag<std::int32_t>{}), "invalid value: integer `4294967310`, expected i32"},
      {"-2147483649", as(rec::tag<std::int32_t>{}), "invalid value: integer `-2147483649`, expected i32"},
      {"-2147483648", as(rec::tag<std::int32_t>{}), "ok"},
      {"-129", as(rec::tag<std::int8_t>{}), "invalid value: integer `-129`, expected i8"},
      {"18446744073709551615", as(rec::tag<std::int64_t>{}),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"1e39", as(rec::tag<float>{}),
       "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
      {"-3.5e38", as(rec::tag<float>{}),
       "invalid value: floating point `-350000000000000000000000000000000000000.0`, expected f32"},
      {"3.4e38", as(rec::tag<float>{}), "ok"},
      {"1e-50", as(rec::tag<float>{}), "ok"},  // too small only rounds to zero
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(Json::parse(c.json)), c.error) << c.json;
}

TEST(RecordReader, DefaultsOptionalsAndUnknownKeys) {
  auto r = rec::read<Outer>(Json::parse(R"({"zzz":{"deep":[1,{"x":null}]},"name":"n","count":0,"level":5,"mode":"Toggle"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->level, 5.0);  // an integer reads as a float
  EXPECT_FALSE(r->note.has_value());
  EXPECT_TRUE(r->inner.enabled);  // the field's own default maker
  EXPECT_EQ(r->inner.items, std::vector<std::string>{"x"});

  auto inner = rec::read<Inner>(Json::parse("[true]"));
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_TRUE(inner->items.empty());
}

TEST(RecordWriter, DeclaredOrderNullsAndFloats) {
  Outer o{"n", 3, std::nan(""), std::nullopt, Mode::Hold, Inner{false, {"a"}}};
  OJson w = rec::write(o);
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "count", "level", "note", "mode", "inner"}));
  EXPECT_TRUE(w["level"].is_null());
  EXPECT_TRUE(w["note"].is_null());
  EXPECT_EQ(w["mode"], "Hold");
  EXPECT_EQ(rec::write(0.1f).dump(), "0.1");
  // what is written reads back the same
  o.level = 0.25;
  auto back = rec::read<Outer>(to_read_form(rec::write(o)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->level, 0.25);
  EXPECT_EQ(back->mode, Mode::Hold);
}

TEST(RecordReader, PairsAndMaps) {
  using P = std::pair<std::string, double>;
  EXPECT_TRUE((rec::read<P>(Json::parse(R"(["a",1])"))));
  EXPECT_EQ((rec::read<P>(Json::parse(R"(["a"])")).error()), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ((rec::read<std::map<std::string, double>>(Json::parse("[]")).error()), "invalid type: sequence, expected a map");
  EXPECT_EQ((rec::read<std::map<std::string, double>>(Json::parse(R"({"a":true})")).error()),
            "invalid type: boolean `true`, expected f64");
}

namespace {
struct Listed {
  std::vector<Outer> outers;
  std::optional<Inner> maybe;
  static constexpr auto kelvane_record() {
    return rec::record("Listed", rec::field("outers", &Listed::outers), rec::field("maybe", &Listed::maybe));
  }
};
}  // namespace

// The strict reader keeps what repeated beside the tree: a peer's key that looks like a mark is one
// more unknown key, and a real repeat of a record's key is refused wherever it sits.
TEST(StrictRecordReader, RepeatsAreTheReadersOwnAndNoKeyForgesThem) {
  const std::string base = R"("name":"n","count":1,"level":0.5,"mode":"Step")";
  struct Case {
    std::string text;
    std::string expected;  // "" for a record read whole
  };
  const Case cases[] = {
      {R"({"outers":[{)" + base + R"(,"\u0000repeated":["name"]}]})", ""},
      {R"({"outers":[{)" + base + R"(,"\u0000repeated":5}],"\u0000repeated":{"a":1}})", ""},
      {R"({"outers":[],"maybe":{"enabled":true,"\u0000repeated":[["enabled"]]}})", ""},
      {R"({"\u0000repeated":[],"\u0000repeated":[],"outers":[]})", ""},  // an unknown key may repeat
      {R"({"outers":[{)" + base + R"(,"name":"m"}]})", "duplicate field `name`"},
      {R"({"outers":[{)" + base + "},{" + base + R"(,"x":{"y":1,"y":2},"count":2,"count":3}]})", "duplicate field `count`"},
      {R"({"outers":[{)" + base + R"(,"inner":{"enabled":true,"enabled":false}}]})", "duplicate field `enabled`"},
      {R"({"outers":[],"maybe":["\u0000repeated",["a","a"]],"maybe":null})", "duplicate field `maybe`"},
      // a repeat inside a value that a later value replaced is gone with it
      {R"({"outers":[],"maybe":{"enabled":true,"enabled":true},"maybe":{"enabled":false}})", "duplicate field `maybe`"},
      {R"({"outers":[{)" + base + R"(,"x":{"k":1,"k":2}}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = rec::read_text_strict<Listed>(c.text);
    if (c.expected.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), c.expected);
  }
}

// Below the tree lie the repeats of every object, found by member and element.
TEST(StrictRecordReader, RepeatsAreFoundWhereTheySit) {
  auto parsed = rec::strict::parse_marking_repeats(
      R"({"b":[1,{"x":1,"x":2,"y":0,"y":1}],"a":{"k":{"z":0,"z":1}},"c":2,"c":3,"d":{"q":{"r":1,"r":2}},"d":0})");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& top = parsed->repeats;
  EXPECT_EQ(top.keys(), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(top.first(), "c");
  ASSERT_NE(top.member("b"), nullptr);
  EXPECT_EQ(top.member("b")->element(0), nullptr);
  ASSERT_NE(top.member("b")->element(1), nullptr);
  EXPECT_EQ(top.member("b")->element(1)->keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(top.member("a")->first(), "z");
  EXPECT_EQ(top.member("c"), nullptr);
  EXPECT_EQ(top.member("d"), nullptr);  // its first value went, and its repeats with it
  EXPECT_EQ(parsed->tree, Json::parse(R"({"a":{"k":{"z":1}},"b":[1,{"x":2,"y":1}],"c":3,"d":0})"));

  // The tree is what the library's own reader makes of the text, errors alike.
  for (std::string text : {R"([1,{"a":[true,null,"s",-1,1.5,18446744073709551615]},[],{}])", R"("x")", "-0",
                           R"({"a":1} x)", R"({"a":1e400})", "[1,]", ""}) {
    SCOPED_TRACE(text);
    auto mine = rec::strict::parse_marking_repeats(text);
    Json theirs;
    std::string their_error;
    try {
      theirs = Json::parse(text);
    } catch (const Json::exception& e) {
      their_error = e.what();
    }
    if (their_error.empty()) {
      ASSERT_TRUE(mine) << mine.error();
      EXPECT_EQ(mine->tree, theirs);
      EXPECT_TRUE(mine->repeats.empty());
    } else {
      EXPECT_EQ(mine ? std::string("read") : mine.error(), their_error);
    }
  }
  EXPECT_EQ(rec::strict::parse_marking_repeats(std::string(65, '[') + std::string(65, ']')).error(),
            "JSON nested deeper than 64 levels");
  EXPECT_TRUE(rec::strict::parse_marking_repeats(std::string(64, '[') + std::string(64, ']')));
}
