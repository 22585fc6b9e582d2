#include "mox_parameters/controllers/lol/lol_parameters.h"

#include <algorithm>
#include <cmath>

namespace kelvane::lol {
namespace {

const Player* first_human(const std::vector<Player>& players, Text Player::*key, const std::string& wanted) {
  for (const auto& p : players)
    if (p.*key && *(p.*key) == wanted && !p.isBot.value_or(false)) return &p;
  return nullptr;
}

double ratio(const F64& value, const F64& max) {
  if (!value || !max || !(*max > 0)) return 0.0;
  return std::clamp(*value / *max, 0.0, 1.0);
}

double at_most(const U32& count, double bound) { return count ? std::min<double>(*count, bound) : 0.0; }

double ability_level(const std::optional<Ability>& a, double bound) {
  return a ? at_most(a->abilityLevel, bound) : 0.0;
}

}  // namespace

std::vector<mox::CustomParameter> lol_parameter_definitions() {
  return {
      {"KLVN_LOL_Health", "LoL Champion Health Percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {"KLVN_LOL_Mana", "LoL Champion Mana/Energy Percentage (0.0-1.0)", 0.0, 1.0, 0.0},
      {"KLVN_LOL_Level", "LoL Champion Level (1-18)", 1.0, 18.0, 1.0},
      {"KLVN_LOL_Kills", "LoL Kill Count (0-20)", 0.0, 20.0, 0.0},
      {"KLVN_LOL_Deaths", "LoL Death Count (0-20)", 0.0, 20.0, 0.0},
      {"KLVN_LOL_Assists", "LoL Assist Count (0-20)", 0.0, 20.0, 0.0},
      {"KLVN_LOL_Gold", "LoL Current Gold (0-5000)", 0.0, 5000.0, 0.0},
      {"KLVN_LOL_Dead", "LoL Champion Death State (0/1)", 0.0, 1.0, 0.0},
      {"KLVN_LOL_Respawning", "LoL Respawn Timer (0-60 seconds)", 0.0, 60.0, 0.0},
      {"KLVN_LOL_Q_Level", "LoL Q Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"KLVN_LOL_W_Level", "LoL W Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"KLVN_LOL_E_Level", "LoL E Ability Level (0-5)", 0.0, 5.0, 0.0},
      {"KLVN_LOL_R_Level", "LoL R Ultimate Level (0-3)", 0.0, 3.0, 0.0},
  };
}

std::vector<std::string> lol_parameter_names() {
  std::vector<std::string> names;
  for (auto& d : lol_parameter_definitions()) names.push_back(std::move(d.parameter_name));
  return names;
}

const Player* find_active_player_entry(const LoLData& data) {
  if (!data.activePlayer || !data.allPlayers) return nullptr;
  const auto& me = *data.activePlayer;
  if (me.summonerName)
    if (auto* p = first_human(*data.allPlayers, &Player::summonerName, *me.summonerName)) return p;
  if (me.championName) return first_human(*data.allPlayers, &Player::championName, *me.championName);
  return nullptr;
}

std::vector<mox::ParameterValue> lol_parameter_values(const LoLData& data) {
  const ActivePlayer no_player{};
  const auto& me = data.activePlayer ? *data.activePlayer : no_player;
  const ChampionStats no_stats{};
  const auto& stats = me.championStats ? *me.championStats : no_stats;
  const Abilities no_abilities{};
  const auto& abilities = me.abilities ? *me.abilities : no_abilities;
  const Player* entry = find_active_player_entry(data);
  const Scores no_scores{};
  const auto& scores = entry && entry->scores ? *entry->scores : no_scores;

  double gold = me.currentGold ? std::clamp(std::round(*me.currentGold), 0.0, 5000.0) : 0.0;
  double respawn = entry && entry->respawnTimer ? std::clamp(*entry->respawnTimer, 0.0, 60.0) : 0.0;
  const double values[] = {
      ratio(stats.currentHealth, stats.maxHealth),
      ratio(stats.resourceValue, stats.resourceMax),
      me.level ? std::clamp<double>(*me.level, 1.0, 18.0) : 1.0,
      at_most(scores.kills, 20),
      at_most(scores.deaths, 20),
      at_most(scores.assists, 20),
      gold,
      entry && entry->isDead.value_or(false) ? 1.0 : 0.0,
      respawn,
      ability_level(abilities.Q, 5),
      ability_level(abilities.W, 5),
      ability_level(abilities.E, 5),
      ability_level(abilities.R, 3),
  };
  std::vector<mox::ParameterValue> out;
  auto names = lol_parameter_names();
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back({std::move(names[i]), values[i], {}, {}});
  return out;
}

}  // namespace kelvane::lol
