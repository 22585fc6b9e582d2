#pragma once
// The snapshot of a running match as the game client's live-client data API reports it. Only the keys
// the controller reads are kept; every field is optional (a missing key and null are alike).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"

namespace kelvane::lol {

using Text = std::optional<std::string>;
using U32 = std::optional<std::uint32_t>;
using F64 = std::optional<double>;
using Flag = std::optional<bool>;

struct GameData {
  Text gameMode;
  F64 gameTime;
  Text mapName;
  U32 mapNumber;
  Text mapTerrain;
  static constexpr auto kelvane_record() {
    return rec::record("GameData", rec::field("gameMode", &GameData::gameMode),
                       rec::field("gameTime", &GameData::gameTime), rec::field("mapName", &GameData::mapName),
                       rec::field("mapNumber", &GameData::mapNumber), rec::field("mapTerrain", &GameData::mapTerrain));
  }
};

struct ChampionStats {
  F64 currentHealth;
  F64 maxHealth;
  F64 resourceValue;
  F64 resourceMax;
  static constexpr auto kelvane_record() {
    return rec::record("ChampionStats", rec::field("currentHealth", &ChampionStats::currentHealth),
                       rec::field("maxHealth", &ChampionStats::maxHealth),
                       rec::field("resourceValue", &ChampionStats::resourceValue),
                       rec::field("resourceMax", &ChampionStats::resourceMax));
  }
};

struct Ability {
  U32 abilityLevel;
  Text displayName;
  Text id;
  Text rawDescription;
  Text rawDisplayName;
  static constexpr auto kelvane_record() {
    return rec::record("Ability", rec::field("abilityLevel", &Ability::abilityLevel),
                       rec::field("displayName", &Ability::displayName), rec::field("id", &Ability::id),
                       rec::field("rawDescription", &Ability::rawDescription),
                       rec::field("rawDisplayName", &Ability::rawDisplayName));
  }
};

struct Abilities {
  std::optional<Ability> Q, W, E, R;
  static constexpr auto kelvane_record() {
    return rec::record("Abilities", rec::field("Q", &Abilities::Q), rec::field("W", &Abilities::W),
                       rec::field("E", &Abilities::E), rec::field("R", &Abilities::R));
  }
};

struct SummonerSpell {
  Text displayName;
  Text rawDescription;
  Text rawDisplayName;
  static constexpr auto kelvane_record() {
    return rec::record("SummonerSpell", rec::field("displayName", &SummonerSpell::displayName),
                       rec::field("rawDescription", &SummonerSpell::rawDescription),
                       rec::field("rawDisplayName", &SummonerSpell::rawDisplayName));
  }
};

struct SummonerSpells {
  std::optional<SummonerSpell> summonerSpellOne, summonerSpellTwo;
  static constexpr auto kelvane_record() {
    return rec::record("SummonerSpells", rec::field("summonerSpellOne", &SummonerSpells::summonerSpellOne),
                       rec::field("summonerSpellTwo", &SummonerSpells::summonerSpellTwo));
  }
};

struct ActivePlayer {
  Text championName;
  U32 level;
  std::optional<ChampionStats> championStats;
  F64 currentGold;
  std::optional<Abilities> abilities;
  std::optional<SummonerSpells> summonerSpells;
  Text summonerName;
  static constexpr auto kelvane_record() {
    return rec::record("ActivePlayer", rec::field("championName", &ActivePlayer::championName),
                       rec::field("level", &ActivePlayer::level),
                       rec::field("championStats", &ActivePlayer::championStats),
                       rec::field("currentGold", &ActivePlayer::currentGold),
                       rec::field("abilities", &ActivePlayer::abilities),
                       rec::field("summonerSpells", &ActivePlayer::summonerSpells),
                       rec::field("summonerName", &ActivePlayer::summonerName));
  }
};

struct Item {
  Flag canUse;
  Flag consumable;
  U32 count;
  Text displayName;
  U32 itemID;
  U32 price;
  Text rawDescription;
  Text rawDisplayName;
  U32 slot;
  static constexpr auto kelvane_record() {
    return rec::record("Item", rec::field("canUse", &Item::canUse), rec::field("consumable", &Item::consumable),
                       rec::field("count", &Item::count), rec::field("displayName", &Item::displayName),
                       rec::field("itemID", &Item::itemID), rec::field("price", &Item::price),
                       rec::field("rawDescription", &Item::rawDescription),
                       rec::field("rawDisplayName", &Item::rawDisplayName), rec::field("slot", &Item::slot));
  }
};

struct Scores {
  U32 assists;
  U32 deaths;
  U32 kills;
  F64 wardScore;
  static constexpr auto kelvane_record() {
    return rec::record("Scores", rec::field("assists", &Scores::assists), rec::field("deaths", &Scores::deaths),
                       rec::field("kills", &Scores::kills), rec::field("wardScore", &Scores::wardScore));
  }
};

// Three record types of one shape; their names differ in reader errors.
#define KELVANE_LOL_RUNE_RECORD(Name)                                                                      \
  struct Name {                                                                                            \
    Text displayName;                                                                                      \
    U32 id;                                                                                                \
    Text rawDescription;                                                                                   \
    Text rawDisplayName;                                                                                   \
    static constexpr auto kelvane_record() {                                                               \
      return rec::record(#Name, rec::field("displayName", &Name::displayName), rec::field("id", &Name::id), \
                         rec::field("rawDescription", &Name::rawDescription),                             \
                         rec::field("rawDisplayName", &Name::rawDisplayName));                            \
    }                                                                                                      \
  };
KELVANE_LOL_RUNE_RECORD(RuneTree)
KELVANE_LOL_RUNE_RECORD(Rune)
KELVANE_LOL_RUNE_RECORD(GeneralRune)
#undef KELVANE_LOL_RUNE_RECORD

struct StatRune {
  U32 id;
  Text rawDescription;
  static constexpr auto kelvane_record() {
    return rec::record("StatRune", rec::field("id", &StatRune::id),
                       rec::field("rawDescription", &StatRune::rawDescription));
  }
};

struct Runes {
  std::optional<Rune> keystone;
  std::optional<RuneTree> primaryRuneTree;
  std::optional<RuneTree> secondaryRuneTree;
  std::optional<std::vector<GeneralRune>> generalRunes;
  std::optional<std::vector<StatRune>> statRunes;
  static constexpr auto kelvane_record() {
    return rec::record("Runes", rec::field("keystone", &Runes::keystone),
                       rec::field("primaryRuneTree", &Runes::primaryRuneTree),
                       rec::field("secondaryRuneTree", &Runes::secondaryRuneTree),
                       rec::field("generalRunes", &Runes::generalRunes), rec::field("statRunes", &Runes::statRunes));
  }
};

struct Player {
  Text championName;
  Flag isBot;
  Flag isDead;
  std::optional<std::vector<Item>> items;
  U32 level;
  Text position;
  Text rawChampionName;
  F64 respawnTimer;
  std::optional<Runes> runes;
  std::optional<Scores> scores;
  U32 skinID;
  Text summonerName;
  Text team;
  static constexpr auto kelvane_record() {
    return rec::record("Player", rec::field("championName", &Player::championName),
                       rec::field("isBot", &Player::isBot), rec::field("isDead", &Player::isDead),
                       rec::field("items", &Player::items), rec::field("level", &Player::level),
                       rec::field("position", &Player::position),
                       rec::field("rawChampionName", &Player::rawChampionName),
                       rec::field("respawnTimer", &Player::respawnTimer), rec::field("runes", &Player::runes),
                       rec::field("scores", &Player::scores), rec::field("skinID", &Player::skinID),
                       rec::field("summonerName", &Player::summonerName), rec::field("team", &Player::team));
  }
};

struct LoLData {
  std::optional<ActivePlayer> activePlayer;
  std::optional<std::vector<Player>> allPlayers;
  std::optional<GameData> gameData;
  static constexpr auto kelvane_record() {
    return rec::record("LoLData", rec::field("activePlayer", &LoLData::activePlayer),
                       rec::field("allPlayers", &LoLData::allPlayers), rec::field("gameData", &LoLData::gameData));
  }
};

}  // namespace kelvane::lol
