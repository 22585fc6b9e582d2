// The thirteen parameters: their definitions and the values a snapshot gives them.
#include <gtest/gtest.h>

#include <array>

#include "mox_parameters/controllers/lol/lol_parameters.h"
#include "mox_parameters/controllers/lol/snapshot_reader.h"

namespace kelvane::lol {
namespace {

// Health, Mana, Level, Kills, Deaths, Assists, Gold, Dead, Respawning, Q, W, E, R.
using Values = std::array<double, 13>;
// The values when a snapshot names no player data: everything 0 except Level, which sits at its
// lower bound of 1.
constexpr Values kFallback{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A named snapshot text and the thirteen values it must give, in the order of the comment above
// Values.
struct Case {
  const char* name;
  const char* snapshot;
  Values expected;
};

// Worked cases. Full match: health 50/200 and resource 30/120 both give 0.25, gold 1234.5 rounds
// to 1235. Limits: health 300/200 clamps to 1, resource -5 to 0, level 20 to 18, kills 25 to 20,
// gold 7300.2 to 5000, respawn 75 to 60, Q 6 to 5, R 4 to 3. A zero maximum gives 0. The player
// entry is matched by summoner name (bots skipped), then by champion name; with no match only
// active-player values count.
const Case kCases[] = {
    {"empty snapshot", "{}", kFallback},
    {"only game data", R"({"gameData":{"gameTime":100}})", kFallback},
    {"a full match", R"({"activePlayer":{"summonerName":"me","level":7,"currentGold":1234.5,
        "championStats":{"currentHealth":50,"maxHealth":200,"resourceValue":30,"resourceMax":120},
        "abilities":{"Q":{"abilityLevel":3},"W":{"abilityLevel":1},"E":{"abilityLevel":2},"R":{"abilityLevel":1}}},
      "allPlayers":[{"summonerName":"me","isDead":true,"respawnTimer":12.5,"scores":{"kills":2,"deaths":1,"assists":9}}]})",
     {0.25, 0.25, 7, 2, 1, 9, 1235, 1, 12.5, 3, 1, 2, 1}},
    {"limits", R"({"activePlayer":{"summonerName":"me","level":20,"currentGold":7300.2,
        "championStats":{"currentHealth":300,"maxHealth":200,"resourceValue":-5,"resourceMax":100},
        "abilities":{"Q":{"abilityLevel":6},"R":{"abilityLevel":4}}},
      "allPlayers":[{"summonerName":"me","respawnTimer":75,"scores":{"kills":25,"deaths":21,"assists":20}}]})",
     {1, 0, 18, 20, 20, 20, 5000, 0, 60, 5, 0, 0, 3}},
    {"lower limits and zero maxima", R"({"activePlayer":{"level":0,"currentGold":-3,
        "championStats":{"currentHealth":-1,"maxHealth":100,"resourceValue":10,"resourceMax":0}},
      "allPlayers":[{"respawnTimer":-4}]})",
     {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"gold half rounds up, zero max health", R"({"activePlayer":{"currentGold":4999.5,
        "championStats":{"currentHealth":5,"maxHealth":0}}})",
     {0, 0, 1, 0, 0, 0, 5000, 0, 0, 0, 0, 0, 0}},
    {"a bot of the same name is skipped", R"({"activePlayer":{"summonerName":"me"},"allPlayers":[
        {"summonerName":"me","isBot":true,"scores":{"kills":9}},{"summonerName":"me","isBot":false,"scores":{"kills":4}}]})",
     {0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"champion name when no summoner name matches", R"({"activePlayer":{"summonerName":"me","championName":"Ahri"},
      "allPlayers":[{"summonerName":"you","championName":"Lux","scores":{"kills":8}},
                    {"summonerName":"other","championName":"Ahri","isDead":true,"scores":{"deaths":3}}]})",
     {0, 0, 1, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0}},
    {"no entry matches: only the active player's values", R"({"activePlayer":{"summonerName":"me","level":3,
        "championName":"Ahri","abilities":{"Q":{"abilityLevel":1}}},
      "allPlayers":[{"summonerName":"x","championName":"Lux","isDead":true,"respawnTimer":9,"scores":{"kills":5}}]})",
     {0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    {"an entry without scores still gives death and respawn", R"({"activePlayer":{"championName":"Ahri"},
      "allPlayers":[{"championName":"Ahri","isDead":true,"respawnTimer":20}]})",
     {0, 0, 1, 0, 0, 0, 0, 1, 20, 0, 0, 0, 0}},
};

// Each case is parsed with read_snapshot first, so a case whose text fails to parse stops there
// with the reader's error.
TEST(LoLParameters, EachSnapshotGivesThirteenValuesInDefinitionOrder) {
  const auto definitions = lol_parameter_definitions();
  ASSERT_EQ(definitions.size(), 13u);
  for (const auto& c : kCases) {
    auto data = read_snapshot(c.snapshot);
    ASSERT_TRUE(data.has_value()) << c.name << ": " << data.error();
    auto values = lol_parameter_values(*data);
    ASSERT_EQ(values.size(), 13u) << c.name;
    for (std::size_t i = 0; i < 13; ++i) {
      // Each value's id follows the definition at the same index.
      EXPECT_EQ(values[i].id, definitions[i].parameter_name) << c.name;
      EXPECT_DOUBLE_EQ(values[i].value, c.expected[i]) << c.name << ": " << values[i].id;
      // The values carry neither weight nor face_found.
      EXPECT_FALSE(values[i].weight || values[i].face_found) << c.name;
    }
  }
}

// Spot-checks names, explanations and bounds, then confirms Level at index 2 is the only parameter
// whose minimum is 1.
TEST(LoLParameters, DefinitionsHaveTheirBoundsAndLevelStartsAtOne) {
  const auto d = lol_parameter_definitions();
  EXPECT_EQ(d[0].parameter_name, "KLVN_LOL_Health");
  EXPECT_EQ(d[0].explanation, "LoL Champion Health Percentage (0.0-1.0)");
  EXPECT_EQ(d[2], (mox::CustomParameter{"KLVN_LOL_Level", "LoL Champion Level (1-18)", 1.0, 18.0, 1.0}));
  EXPECT_EQ(d[6], (mox::CustomParameter{"KLVN_LOL_Gold", "LoL Current Gold (0-5000)", 0.0, 5000.0, 0.0}));
  EXPECT_EQ(d[12], (mox::CustomParameter{"KLVN_LOL_R_Level", "LoL R Ultimate Level (0-3)", 0.0, 3.0, 0.0}));
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].min, i == 2 ? 1.0 : 0.0) << d[i].parameter_name;
}

}  // namespace
}  // namespace kelvane::lol
