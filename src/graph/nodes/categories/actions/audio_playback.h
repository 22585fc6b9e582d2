#pragma once
// How the sound node reaches the sound player without the graph linking to the sound server: start-up
// registers the player's operation in the state registry, tests register their own.
//
//   app.states().manage(std::make_shared<graph::AudioPlayback>(graph::AudioPlayback{audio_player::play_audio}));
#include <functional>
#include <string>

#include "common/result.h"
#include "common/runtime.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

struct AudioPlayback {
  // Completes when the sound has ended, or with the player's error text.
  std::function<rt::Task<Result<void>>(AppHandle& app, std::string node_id, std::string file_path, float volume)> play;
};

}  // namespace kelvane::graph
