#pragma once
// The thirteen "KLVN_LOL_" avatar parameters and the values one snapshot gives them.
#include <string>
#include <vector>

#include "mox_parameters/controllers/lol/lol_records.h"
#include "mox_parameters/core/records.h"

namespace kelvane::lol {

inline constexpr const char* kGroup = "LoL";

std::vector<mox::CustomParameter> lol_parameter_definitions();
std::vector<std::string> lol_parameter_names();

// Always thirteen values in definition order; a missing piece of the snapshot gives the fallback.
std::vector<mox::ParameterValue> lol_parameter_values(const LoLData& data);

// The local player's entry of `allPlayers`, by summoner name, else by champion name; bots never match.
const Player* find_active_player_entry(const LoLData& data);

}  // namespace kelvane::lol
