/*
 * Shared data for the League tests: two live-client answers that a FakeLiveClient can serve, and a
 * helper that turns a fake's port into the address a manager dials.
 */
#pragma once
// A fake game client, and snapshots it serves.
#include <gtest/gtest.h>

#include <string>

#include "fakes/lol/fake_live_client.h"
#include "mox_parameters/controllers/lol/api_client.h"

namespace kelvane::lol::test {

// A match in progress for the active player "me": health 300 of 600 reads as 0.5 and resource 100
// of 400 as 0.25, with level 6, 800 gold and Q at level 3.
inline const std::string kInGame = R"({
  "activePlayer":{"summonerName":"me","championName":"Ahri","level":6,"currentGold":800,
    "championStats":{"currentHealth":300,"maxHealth":600,"resourceValue":100,"resourceMax":400},
    "abilities":{"Q":{"abilityLevel":3},"W":{"abilityLevel":1},"E":{"abilityLevel":1},"R":{"abilityLevel":1}}},
  "allPlayers":[{"summonerName":"me","isDead":false,"respawnTimer":0,"scores":{"kills":2,"deaths":0,"assists":1}}],
  "gameData":{"gameMode":"CLASSIC","gameTime":321.5,"mapNumber":11}})";

// The same player dead with a 23.5 respawn timer and no champion stats, so a later poll can tell
// the death apart from kInGame.
inline const std::string kDead = R"({
  "activePlayer":{"summonerName":"me","championName":"Ahri","level":9},
  "allPlayers":[{"summonerName":"me","isDead":true,"respawnTimer":23.5,"scores":{"kills":2,"deaths":1}}],
  "gameData":{"gameTime":600}})";

// Loopback host plus the port the fake listens on.
inline LiveClientAddress address_of(const testing::FakeLiveClient& fake) { return {"127.0.0.1", fake.port()}; }

}  // namespace kelvane::lol::test
