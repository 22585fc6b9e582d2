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

class NodesTest : public ::testing::Test {
 public:
  void SetUp() override {
    static std::vector<std::shared_ptr<kelvane::testing::FakeApp>> keep;  // detached work may outlive a test
    app_ptr = std::make_shared<kelvane::testing::FakeApp>();
    keep.push_back(app_ptr);
    rec = std::make_shared<Recorder>();
    opener = std::make_shared<platform::RecordingOpener>();
    sound = std::make_shared<FakeSoundPlayer>();
    static std::vector<std::shared_ptr<FakeSoundPlayer>> keep_sound;
    keep_sound.push_back(sound);

    auto r = rec;
    ProcessorOptions options;
    options.register_kinds = [r](NodeRegistry& reg) {
      register_node_kinds(reg);
      for (std::string mode : {"continue", "stop"}) reg.register_kind("test-" + mode, std::make_shared<TestKind>(r, mode));
    };
    auto s = sound;
    AudioPlayback playback{[s](AppHandle&, std::string node_id, std::string path, float volume) {
      return fake_play(s, std::move(node_id), std::move(path), volume);
    }};
    app().registry.manage(std::make_shared<ProcessorOptions>(options));
    app().registry.manage(std::make_shared<GraphProcessorSlot>());
    app().registry.manage(std::make_shared<WindowsFocusMonitorSlot>(std::in_place, std::make_shared<FakeFocusMonitor>()));
    app().registry.manage<platform::Opener>(opener);
    app().registry.manage(std::make_shared<AudioPlayback>(playback));
    register_commands(app().commands);
  }
  void TearDown() override {
    sound->release.cancel();
    (void)app().invoke("deactivate_graph");
  }

  kelvane::testing::FakeApp& app() { return *app_ptr; }
  CommandResult call(const std::string& name, Json args = Json::object()) { return app().invoke(name, std::move(args)); }
  std::shared_ptr<GraphProcessor> processor() {
    auto g = app().registry.get<GraphProcessorSlot>().lock();
    return g && **g ? ***g : nullptr;
  }
  void start(Json instances) {
    ASSERT_TRUE(call("activate_graph"));
    auto sent = call("update_multi_instance_graph", {{"multiGraph", {{"instances", std::move(instances)}}}});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(kelvane::testing::eventually([&] { return processor()->is_active(); }));
  }
  Result<void> trigger(const std::string& instance_id, const std::string& node_id) {
    return processor()->send_trigger_node_event(instance_id, node_id);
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

  std::shared_ptr<kelvane::testing::FakeApp> app_ptr;
  std::shared_ptr<Recorder> rec;
  std::shared_ptr<platform::RecordingOpener> opener;
  std::shared_ptr<FakeSoundPlayer> sound;
};

}  // namespace kelvane::graph::testing
