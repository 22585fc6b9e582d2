// The strict reading of a live-client answer: whole snapshot or one error text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mox_parameters/controllers/lol/snapshot_reader.h"

namespace kelvane::lol {
namespace {

// A well-formed answer plus a check over the LoLData it must parse into.
struct Accepted {
  const char* name;
  std::string body;
  std::function<void(const LoLData&)> check;
};

// Absent parts stay empty. Unknown keys are ignored even when repeated, a three-element array root
// fills the top-level fields by position, and ability keys match only as exact upper-case Q, W, E,
// R.
TEST(SnapshotReader, AcceptsWellFormedAnswersWithAbsentParts) {
  const Accepted cases[] = {
      {"empty object", "{}",
       [](const LoLData& d) { EXPECT_FALSE(d.activePlayer || d.allPlayers || d.gameData); }},
      {"only unknown keys, repeated, trailing blanks", R"({"events":{"a":[1,{"b":null}]},"events":2} )" "\n\t",
       [](const LoLData& d) { EXPECT_FALSE(d.activePlayer || d.allPlayers || d.gameData); }},
      {"positional root of nulls", "[null,null,null]",
       [](const LoLData& d) { EXPECT_FALSE(d.activePlayer || d.allPlayers || d.gameData); }},
      {"integer game time, null map", R"({"gameData":{"gameTime":12,"mapName":null}})",
       [](const LoLData& d) {
         // An integer game time reads as the double 12.0.
         EXPECT_EQ(d.gameData->gameTime, 12.0);
         EXPECT_FALSE(d.gameData->mapName);
       }},
      {"abilities: four upper-case keys, a fifth skipped", R"({"activePlayer":{"level":18,"abilities":{
          "Passive":{"id":7},"Q":{"abilityLevel":1},"W":{},"E":null,"R":{"abilityLevel":4294967295,"id":"XR"}}}})",
       [](const LoLData& d) {
         // Passive is skipped, an empty W object exists with no level, a null E is absent, and R
         // accepts the largest u32.
         const auto& a = *d.activePlayer->abilities;
         EXPECT_EQ(d.activePlayer->level, 18u);
         EXPECT_EQ(a.Q->abilityLevel, 1u);
         EXPECT_TRUE(a.W && !a.W->abilityLevel);
         EXPECT_FALSE(a.E);
         EXPECT_EQ(a.R->abilityLevel, 4294967295u);
         EXPECT_EQ(a.R->id, "XR");
       }},
      {"lower-case ability keys are other keys", R"({"activePlayer":{"abilities":{"q":{},"w":{},"e":{},"r":{}}}})",
       [](const LoLData& d) {
         // Lower-case letters do not fill the ability fields.
         const auto& a = *d.activePlayer->abilities;
         EXPECT_FALSE(a.Q || a.W || a.E || a.R);
       }},
      {"escaped key spells the plain key", R"({"g\u0061meData":{"mapNumber":11}})",
       [](const LoLData& d) { EXPECT_EQ(d.gameData->mapNumber, 11u); }},
      {"player forms", R"({"allPlayers":[{},
          ["Ahri",false,true,[],7,"MID","Ahri",12,{"keystone":["Electrocute",8112,null,null]},{"kills":3},1,"me","ORDER"]]})",
       [](const LoLData& d) {
         // An empty object and a 13-element positional array both parse as players; the runes'
         // keystone uses the array form too, its null entries left empty.
         ASSERT_EQ(d.allPlayers->size(), 2u);
         const auto& p = (*d.allPlayers)[1];
         // The empty object leaves every field, summonerName among them, unset.
         EXPECT_FALSE((*d.allPlayers)[0].summonerName);
         EXPECT_EQ(p.isDead, true);
         // An empty items array is present but empty, not absent.
         EXPECT_TRUE(p.items && p.items->empty());
         EXPECT_EQ(p.respawnTimer, 12.0);
         EXPECT_EQ(p.runes->keystone->id, 8112u);
         EXPECT_FALSE(p.runes->keystone->rawDescription);
         EXPECT_EQ(p.scores->kills, 3u);
         EXPECT_FALSE(p.scores->deaths);
         EXPECT_EQ(p.team, "ORDER");
       }},
  };
  // Each case must parse; on failure the reader's error text is printed with the case name.
  for (const auto& c : cases) {
    auto r = read_snapshot(c.body);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    c.check(*r);
  }
}

// A malformed answer and a fragment its error must contain.
struct Rejected {
  const char* body;
  const char* says;  // part of the error text
};

// Covers empty input, a non-object root, trailing text, wrong positional lengths, a float or
// string where an integer is expected, integers outside u32, a number that overflows f64, and
// wrong nested types. A known field given twice fails even when the first value is null, unlike
// the repeated unknown keys the reader ignores.
TEST(SnapshotReader, RejectsTheWholeAnswerAtTheFirstFault) {
  // 80 nested arrays inside two object levels go past the 64-level nesting limit the error names.
  const std::string deep = R"({"gameData":{"x":)" + std::string(80, '[') + std::string(80, ']') + "}}";
  const Rejected cases[] = {
      {"", "parse error"},
      {" \n ", "parse error"},
      {"null", "invalid type: null, expected struct LoLData"},
      {"\"x\"", "expected struct LoLData"},
      {"{} {}", "parse error"},
      {"{}x", "parse error"},
      {"[null,null]", "invalid length 2, expected struct LoLData with 3 elements"},
      {"[null,null,null,null]", "invalid length 4"},
      {R"({"activePlayer":{"level":5.0}})", "expected u32"},
      {R"({"activePlayer":{"level":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"activePlayer":{"level":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"activePlayer":{"level":"7"}})", "expected u32"},
      {R"({"activePlayer":{"currentGold":"100"}})", "expected f64"},
      {R"({"activePlayer":{"championStats":{"currentHealth":1e400}}})", "number overflow"},
      {R"({"gameData":null,"gameData":{}})", "duplicate field `gameData`"},
      {R"({"allPlayers":[{"scores":{"kills":null,"kills":3}}]})", "duplicate field `kills`"},
      {R"({"activePlayer":{"abilities":{"Q":{"id":7}}}})", "expected a string"},
      {R"({"allPlayers":[{"isDead":0}]})", "expected a boolean"},
      {R"({"allPlayers":[{"scores":{"kills":3.5}}]})", "expected u32"},
      {R"({"allPlayers":[null]})", "invalid type: null, expected struct Player"},
      {R"({"allPlayers":[[null,null,null,null,null,null,null,null,null,null,null,null]]})",
       "expected struct Player with 13 elements"},
      {R"({"allPlayers":[{"items":[null]}]})", "expected struct Item"},
      {R"({"allPlayers":[{"items":"sword"}]})", "expected a sequence"},
      {R"({"allPlayers":[{"runes":5}]})", "expected struct Runes"},
      {deep.c_str(), "nested deeper than 64"},
  };
  // Only a fragment of the error is compared, so its surrounding wording can change.
  for (const auto& c : cases) {
    auto r = read_snapshot(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << c.body << " -> " << r.error();
  }
}

}  // namespace
}  // namespace kelvane::lol
