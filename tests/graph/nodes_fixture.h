#pragma once
// The engine with the real node kinds, beside the recording test kinds of graph_fixture.h, a recording
// opener and a sound player that plays nothing until it is released.
#include <gtest/gtest.h>

#include "common/cancel.h"
#include "graph/nodes/categories/actions/audio_playback.h"
#include "graph_fixture.h"
#include "platform/opener/recording_opener.h"

namespace kelvane::graph::testing {

struct Playback {
  std::string node_id;
  std::string path;
  float volume = 0;
};

// Records each playback; a playback ends once `release` is cancelled, refusing a volume outside [0, 1]
// as the real player does.
struct FakeSoundPlayer {
  std::mutex mutex;
  std::vector<Playback> started;
  std::atomic<int> finished{0};
  rt::CancellationToken release;

  std::vector<Playback> playbacks() {
    std::lock_guard lk(mutex);
    return started;
  }
};

inline rt::Task<Result<void>> fake_play(std::shared_ptr<FakeSoundPlayer> player, std::string node_id,
                                        std::string path, float volume) {
  {
    std::lock_guard lk(player->mutex);
    player->started.push_back({node_id, path, volume});
  }
  co_await player->release.cancelled();
  ++player->finished;
  if (volume < 0.0f || volume > 1.0f)
    co_return fail(fmt::format("Audio playback error: Invalid volume level: {}. Must be between 0.0 and 1.0", volume));
  co_return Result<void>{};
}

// Node data as the page sends it: parsed from text, so whole numbers are unsigned as in the engine.
inline Json data(const char* text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json::object();
}

class NodesTest : public ProcessorFixture {
 public:
  void SetUp() override {
    make_app();
    opener = std::make_shared<platform::RecordingOpener>();
    sound = std::make_shared<FakeSoundPlayer>();
    kelvane::testing::keep_until_exit(sound);

    auto r = rec;
    ProcessorOptions options;
    options.work_rate = work_rate;
    options.register_kinds = [r, more = more_kinds](NodeRegistry& reg) {
      register_node_kinds(reg);
      for (std::string mode : {"continue", "stop"}) reg.register_kind("test-" + mode, std::make_shared<TestKind>(r, mode));
      if (more) more(reg, r);
    };
    auto s = sound;
    AudioPlayback playback{[s](AppHandle&, std::string node_id, std::string path, float volume) {
      return fake_play(s, std::move(node_id), std::move(path), volume);
    }};
    app().registry.manage<platform::Opener>(desktop_opener ? desktop_opener
                                                           : std::shared_ptr<platform::Opener>(opener));
    app().registry.manage(std::make_shared<AudioPlayback>(playback));
    install(std::move(options), std::make_shared<FakeFocusMonitor>());
  }
  void TearDown() override {
    sound->release.cancel();
    (void)app().invoke("deactivate_graph");
  }

  std::size_t triggered(const std::string& node_id) {
    std::size_t n = 0;
    for (const auto& e : app().emitted("graph_node_triggered"))
      if (e.payload["nodeId"] == node_id) ++n;
    return n;
  }
  std::size_t edge_events_from(const std::string& node_id) {
    std::size_t n = 0;
    for (const auto& e : app().emitted("graph_edge_triggered"))
      if (e.payload["sourceNodeId"] == node_id) ++n;
    return n;
  }

  std::shared_ptr<platform::RecordingOpener> opener;
  std::shared_ptr<FakeSoundPlayer> sound;

 protected:
  WorkRate work_rate{.busy_limit = kUntimed};  // set before SetUp
  std::function<void(NodeRegistry&, std::shared_ptr<Recorder>)> more_kinds;  // likewise
  std::shared_ptr<platform::Opener> desktop_opener;  // the nodes' opener in place of `opener`; likewise
};

}  // namespace kelvane::graph::testing
