/*
 * Drives the OBS listener from a fake OBS server with the graph processor slot in different
 * states, and checks what reaches the processor's channel, the page and the log. With a live
 * processor every kind that has a variant arrives as that variant, in push order. An empty slot, a
 * poisoned slot and a closed channel each produce only log lines, and later events are still
 * handled. The fixture registers its slot with the app in SetUp, while the last test uses the
 * plain OBS fixture, whose app never registers one.
 */
#include <gmock/gmock.h>

#include "graph_link_fixture.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;

// One pushed OBS event: its type and data as the server sends them, plus what the processor should
// receive.
struct LinkCase {
  const char* event_type;
  Json data;
  Json expected;  // the received variant; null: nothing reaches the processor
};

TEST_F(ObsGraphLinkTest, EveryKindReachesTheProcessorAsItsVariantInOrder) {
  install_processor();
  FakeObsServer obs;
  // Scene item 12 in "Main" resolves to "Camera", which the SceneItemEnableStateChanged case needs
  // for its source_name.
  obs.add_scene_item("Main", "scene-uuid", 12, "Camera");
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  // The expected fields carry an empty uuid even where the event sends one, and output and
  // media-action states are reduced to short names such as "Started" and "Pause". Volume comes
  // from inputVolumeMul, with inputVolumeDb unused. A null outputPath gives a null file_path.
  const std::vector<LinkCase> cases = {
      {"StreamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}},
       variant_json(15, {{"state", "Started"}, {"duration", nullptr}})},
      {"CurrentProgramSceneChanged",
       {{"sceneName", "Main"}, {"sceneUuid", "scene-uuid"}},
       variant_json(16, {{"scene_name", "Main"}, {"scene_uuid", ""}})},
      {"SceneItemEnableStateChanged",
       {{"sceneName", "Main"}, {"sceneUuid", "scene-uuid"}, {"sceneItemId", 12}, {"sceneItemEnabled", false}},
       variant_json(17, {{"source_name", "Camera"},
               {"source_uuid", ""},
               {"scene_name", "Main"},
               {"scene_uuid", ""},
               {"visible", false}})},
      {"RecordStateChanged",
       {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}, {"outputPath", "/rec/a.mkv"}},
       variant_json(18, {{"state", "Stopped"}, {"file_path", "/rec/a.mkv"}, {"duration", nullptr}})},
      {"RecordStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}, {"outputPath", nullptr}},
       variant_json(18, {{"state", "Starting"}, {"file_path", nullptr}, {"duration", nullptr}})},
      {"CurrentProfileChanged", {{"profileName", "Live"}}, nullptr},
      {"SceneTransitionStarted",
       {{"transitionName", "Fade"}, {"transitionUuid", "t-uuid"}},
       variant_json(19, {{"transition_name", "Fade"}, {"transition_uuid", ""}})},
      {"SceneTransitionEnded",
       {{"transitionName", "Fade"}, {"transitionUuid", "t-uuid"}},
       variant_json(20, {{"transition_name", "Fade"}, {"transition_uuid", ""}})},
      {"SourceFilterEnableStateChanged",
       {{"sourceName", "Camera"}, {"filterName", "Blur"}, {"filterEnabled", true}},
       variant_json(21, {{"source_name", "Camera"}, {"filter_name", "Blur"}, {"enabled", true}})},
      {"CurrentSceneCollectionChanged", {{"sceneCollectionName", "Show"}}, nullptr},
      {"MediaInputActionTriggered",
       {{"inputName", "Clip"}, {"inputUuid", "i-uuid"}, {"mediaAction", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE"}},
       variant_json(22, {{"input_name", "Clip"}, {"input_uuid", ""}, {"action", "Pause"}})},
      {"InputMuteStateChanged",
       {{"inputName", "Mic"}, {"inputUuid", "i-uuid"}, {"inputMuted", true}},
       variant_json(23, {{"input_name", "Mic"}, {"input_uuid", ""}, {"muted", true}})},
      {"InputVolumeChanged",
       {{"inputName", "Mic"}, {"inputUuid", "i-uuid"}, {"inputVolumeMul", 0.5}, {"inputVolumeDb", -6.02}},
       variant_json(24, {{"input_name", "Mic"}, {"input_uuid", ""}, {"volume", 0.5}})},
      {"StudioModeStateChanged", {{"studioModeEnabled", true}}, nullptr},
      {"SceneListChanged", {{"scenes", Json::array()}}, nullptr},
      {"VirtualcamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}},
       variant_json(25, {{"active", true}, {"state", "Started"}})},
      {"ScreenshotSaved", {{"savedScreenshotPath", "/shots/1.png"}}, variant_json(26, {{"file_path", "/shots/1.png"}})},
  };
  std::vector<Json> expected;
  for (const auto& c : cases) {
    obs.push_event(c.event_type, c.data);
    // Four kinds have a null expectation, so the awaited sequence holds the other thirteen, and
    // any stray variant would shift it.
    if (!c.expected.is_null()) expected.push_back(c.expected);
  }
  // next_events stops early when the channel goes quiet, so a missing variant shows up as a
  // shorter vector, not a hang.
  EXPECT_EQ(next_events(expected.size()), expected);
  // The kinds without a graph event reached the page only, and said nothing about a missing processor.
  ASSERT_TRUE(eventually([&] { return app.emitted("obs-event").size() == cases.size() - 1; }));
  // With the processor installed, not even the kinds without a variant log the missing-processor
  // line.
  EXPECT_FALSE(logs.contains("[OBS] GraphProcessor not available, skipping event trigger"));
  EXPECT_TRUE(logs.contains("[OBS] Successfully sent source visibility trigger to graph processor"));
}

TEST_F(ObsGraphLinkTest, EmptyOrPoisonedSlotSkipsTheGraphStepAndTheListenerGoesOn) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  // install_processor is not called, so the registered slot holds nothing and this event logs the
  // missing-processor line.
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
  // After poisoning, the slot's lock fails, and the next event logs the lock error instead of the
  // missing-processor line.
  slot->poison_for_test();
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Other"}});
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[OBS] Failed to access GraphProcessor state: poisoned lock: another task failed inside");
  }));
  // Both events still reached the page, so neither slot failure stopped the listener.
  EXPECT_EQ(app.emitted("obs-event").size(), 2u);
}

TEST_F(ObsGraphLinkTest, ClosedChannelPrintsTheSendersTextAndTheListenerGoesOn) {
  install_processor();
  receiver.reset();  // the event loop has ended
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}});
  obs.push_event("InputMuteStateChanged", {{"inputName", "Mic"}, {"inputMuted", false}});
  ASSERT_TRUE(eventually([&] { return app.emitted("obs-event").size() == 2; }));
  // Each failure line is the listener's prefix followed by the sender's own error text; two kinds
  // are pushed so that two senders are checked.
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[OBS] Failed to trigger input mute state graph: Failed to send OBS input mute state event: channel closed");
  }));
  // The scene-changed failure must appear on the error stream, not only somewhere in the log.
  EXPECT_THAT(logs.err(), ::testing::Contains("[OBS] Failed to trigger scene changed graph: Failed to send OBS scene "
                                              "changed event: channel closed"));
}

// A slot that start-up never registered counts as an empty one.
TEST_F(ObsTest, WithoutTheProcessorSlotTheGraphStepIsSkipped) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  // This kind has no graph variant, yet the missing-processor line still appears, so the
  // availability check runs for it too.
  obs.push_event("StudioModeStateChanged", {{"studioModeEnabled", false}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
}

}  // namespace
}  // namespace kelvane::obs
