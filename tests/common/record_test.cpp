#include "common/record.h"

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
