#include <gmock/gmock.h>

#include "graph/executor.h"
#include "graph/slots.h"
#include "obs_fixture.h"

namespace kelvane::obs {
namespace {

using graph::GraphEvent;
using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// The OBS variants with their tag and fields, so a whole sequence compares in one assertion.
Json describe(const GraphEvent& e) {
  Json fields = std::visit(
      Overloaded{
          [](const GraphEvent::ObsStreamStatus& v) { return Json{{"state", v.state}, {"duration", opt(v.duration)}}; },
          [](const GraphEvent::ObsSceneChanged& v) {
            return Json{{"scene_name", v.scene_name}, {"scene_uuid", v.scene_uuid}};
          },
          [](const GraphEvent::ObsSourceVisibility& v) {
            return Json{{"source_name", v.source_name},
                        {"source_uuid", v.source_uuid},
                        {"scene_name", v.scene_name},
                        {"scene_uuid", v.scene_uuid},
                        {"visible", v.visible}};
          },
          [](const GraphEvent::ObsRecordingState& v) {
            return Json{{"state", v.state}, {"file_path", opt(v.file_path)}, {"duration", opt(v.duration)}};
          },
          [](const GraphEvent::ObsSceneTransitionStarted& v) {
            return Json{{"transition_name", v.transition_name}, {"transition_uuid", v.transition_uuid}};
          },
          [](const GraphEvent::ObsSceneTransitionEnded& v) {
            return Json{{"transition_name", v.transition_name}, {"transition_uuid", v.transition_uuid}};
          },
          [](const GraphEvent::ObsFilterEnableState& v) {
            return Json{{"source_name", v.source_name}, {"filter_name", v.filter_name}, {"enabled", v.enabled}};
          },
          [](const GraphEvent::ObsMediaInputAction& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"action", v.action}};
          },
          [](const GraphEvent::ObsInputMuteState& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"muted", v.muted}};
          },
          [](const GraphEvent::ObsInputVolumeChanged& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"volume", v.volume}};
          },
          [](const GraphEvent::ObsVirtualCamState& v) { return Json{{"active", v.active}, {"state", v.state}}; },
          [](const GraphEvent::ObsScreenshotSaved& v) { return Json{{"file_path", v.file_path}}; },
          [](const auto&) { return Json("not an OBS variant"); },
      },
      e.value);
  return {{"tag", e.tag()}, {"fields", fields}};
}

// A live processor in the application's slot; the test plays the event loop's part on its channel.
class ObsGraphLinkTest : public ObsTest {
 protected:
  void SetUp() override {
    ObsTest::SetUp();
    app.registry.manage(slot);
  }
  void TearDown() override {
    ObsTest::TearDown();
    if (auto g = slot->lock()) **g = std::nullopt;
  }
  void install_processor() {
    auto [processor, rx] = graph::GraphProcessor::create(app);
    receiver.emplace(std::move(rx));
    auto g = slot->lock();
    ASSERT_TRUE(g);
    **g = std::make_shared<graph::GraphProcessor>(std::move(processor));
  }
  std::optional<GraphEvent> next_event() {
    auto r = rt::block_on(rt::with_timeout(receiver->recv(), std::chrono::seconds(5)));
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }

  std::shared_ptr<graph::GraphProcessorSlot> slot = std::make_shared<graph::GraphProcessorSlot>();
  std::optional<rt::Receiver<GraphEvent>> receiver;
};

struct LinkCase {
  const char* event_type;
  Json data;
  Json expected;  // the received variant; null: nothing reaches the processor
};

TEST_F(ObsGraphLinkTest, EveryKindReachesTheProcessorAsItsVariantInOrder) {
  install_processor();
  FakeObsServer obs;
  obs.add_scene_item("Main", "scene-uuid", 12, "Camera");
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  auto ev = [](int tag, Json fields) { return Json{{"tag", tag}, {"fields", fields}}; };
  const std::vector<LinkCase> cases = {
      {"StreamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}},
       ev(15, {{"state", "Started"}, {"duration", nullptr}})},
      {"CurrentProgramSceneChanged",
       {{"sceneName", "Main"}, {"sceneUuid", "scene-uuid"}},
       ev(16, {{"scene_name", "Main"}, {"scene_uuid", ""}})},
      {"SceneItemEnableStateChanged",
       {{"sceneName", "Main"}, {"sceneUuid", "scene-uuid"}, {"sceneItemId", 12}, {"sceneItemEnabled", false}},
       ev(17, {{"source_name", "Camera"},
               {"source_uuid", ""},
               {"scene_name", "Main"},
               {"scene_uuid", ""},
               {"visible", false}})},
      {"RecordStateChanged",
       {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}, {"outputPath", "/rec/a.mkv"}},
       ev(18, {{"state", "Stopped"}, {"file_path", "/rec/a.mkv"}, {"duration", nullptr}})},
      {"RecordStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}, {"outputPath", nullptr}},
       ev(18, {{"state", "Starting"}, {"file_path", nullptr}, {"duration", nullptr}})},
      {"CurrentProfileChanged", {{"profileName", "Live"}}, nullptr},
      {"SceneTransitionStarted",
       {{"transitionName", "Fade"}, {"transitionUuid", "t-uuid"}},
       ev(19, {{"transition_name", "Fade"}, {"transition_uuid", ""}})},
      {"SceneTransitionEnded",
       {{"transitionName", "Fade"}, {"transitionUuid", "t-uuid"}},
       ev(20, {{"transition_name", "Fade"}, {"transition_uuid", ""}})},
      {"SourceFilterEnableStateChanged",
       {{"sourceName", "Camera"}, {"filterName", "Blur"}, {"filterEnabled", true}},
       ev(21, {{"source_name", "Camera"}, {"filter_name", "Blur"}, {"enabled", true}})},
      {"CurrentSceneCollectionChanged", {{"sceneCollectionName", "Show"}}, nullptr},
      {"MediaInputActionTriggered",
       {{"inputName", "Clip"}, {"inputUuid", "i-uuid"}, {"mediaAction", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE"}},
       ev(22, {{"input_name", "Clip"}, {"input_uuid", ""}, {"action", "Pause"}})},
      {"InputMuteStateChanged",
       {{"inputName", "Mic"}, {"inputUuid", "i-uuid"}, {"inputMuted", true}},
       ev(23, {{"input_name", "Mic"}, {"input_uuid", ""}, {"muted", true}})},
      {"InputVolumeChanged",
       {{"inputName", "Mic"}, {"inputUuid", "i-uuid"}, {"inputVolumeMul", 0.5}, {"inputVolumeDb", -6.02}},
       ev(24, {{"input_name", "Mic"}, {"input_uuid", ""}, {"volume", 0.5}})},
      {"StudioModeStateChanged", {{"studioModeEnabled", true}}, nullptr},
      {"SceneListChanged", {{"scenes", Json::array()}}, nullptr},
      {"VirtualcamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}},
       ev(25, {{"active", true}, {"state", "Started"}})},
      {"ScreenshotSaved", {{"savedScreenshotPath", "/shots/1.png"}}, ev(26, {{"file_path", "/shots/1.png"}})},
  };
  std::vector<Json> expected;
  for (const auto& c : cases) {
    obs.push_event(c.event_type, c.data);
    if (!c.expected.is_null()) expected.push_back(c.expected);
  }
  std::vector<Json> received;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto e = next_event();
    ASSERT_TRUE(e) << "only " << i << " events reached the processor";
    received.push_back(describe(*e));
  }
  EXPECT_EQ(received, expected);
  // The kinds without a graph event reached the page only, and said nothing about a missing processor.
  ASSERT_TRUE(eventually([&] { return app.emitted("obs-event").size() == cases.size() - 1; }));
  EXPECT_FALSE(logs.contains("[OBS] GraphProcessor not available, skipping event trigger"));
  EXPECT_TRUE(logs.contains("[OBS] Successfully sent source visibility trigger to graph processor"));
}

TEST_F(ObsGraphLinkTest, EmptyOrPoisonedSlotSkipsTheGraphStepAndTheListenerGoesOn) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
  slot->poison_for_test();
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Other"}});
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[OBS] Failed to access GraphProcessor state: poisoned lock: another task failed inside");
  }));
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
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[OBS] Failed to trigger input mute state graph: Failed to send OBS input mute state event: channel closed");
  }));
  EXPECT_THAT(logs.err(), ::testing::Contains("[OBS] Failed to trigger scene changed graph: Failed to send OBS scene "
                                              "changed event: channel closed"));
}

// A slot that start-up never registered counts as an empty one.
TEST_F(ObsTest, WithoutTheProcessorSlotTheGraphStepIsSkipped) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  obs.push_event("StudioModeStateChanged", {{"studioModeEnabled", false}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
}

}  // namespace
}  // namespace kelvane::obs
