/*
 * Tests the OBS event listener against a fake OBS server, with the graph step replaced by a
 * recording sink instead of a processor. Each received event is emitted to the page as
 * "obs-graph-event" and then "obs-event", and is then handed to the sink. The sink reports one of
 * three outcomes: no processor, a failed send, or a recorded event, and the outcome decides which
 * lines are logged. Scene item visibility events first look up the source name; the request used
 * depends on the server mode, and a fallback name is used when the lookup fails or the client is
 * gone.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "obs_fixture.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;

// Stands in for the graph engine's slot: records what would be sent.
struct RecordingGraph {
  // Read and changed only under mutex, because the listener calls the sink from its own task while
  // the test may switch these mid-run.
  bool has_processor = true;
  // When set, the sink reports Failed with exactly this text, whatever the event.
  std::optional<std::string> fail_with;
  std::mutex mutex;
  std::vector<Json> sent;

  // The callback runs only when a processor is present and before a failure is chosen, so a failed
  // send still runs it. The whole call runs under mutex.
  GraphSink sink() {
    return [this](AppHandle&, const OBSEvent& e, const std::function<void()>& before) {
      std::lock_guard lk(mutex);
      if (!has_processor) return GraphDelivery{GraphDelivery::Outcome::NoProcessor, {}};
      before();
      if (fail_with) return GraphDelivery{GraphDelivery::Outcome::Failed, *fail_with};
      // Stored in the same read form as page payloads, so tests compare records and payloads
      // directly.
      sent.push_back(to_read_form(write_event(e)));
      return GraphDelivery{GraphDelivery::Outcome::Sent, {}};
    };
  }
  std::vector<Json> records() {
    std::lock_guard lk(mutex);
    return sent;
  }
  void clear() {
    std::lock_guard lk(mutex);
    sent.clear();
  }
};

class ObsListenerTest : public ObsTest {
 protected:
  void connect(FakeObsServer& obs) {
    ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
    // Clearing after connect drops whatever the connection itself emitted, so the tests count only
    // emits caused by events.
    app.clear_emitted();
  }
  std::vector<Json> payloads(const char* event) {
    std::vector<Json> out;
    for (auto& e : app.emitted(event)) out.push_back(e.payload);
    return out;
  }
};

// The commands registered with a graph sink that records what the listener sends.
class ObsGraphListenerTest : public ObsListenerTest {
 protected:
  OBSOptions options() override {
    auto o = ObsListenerTest::options();
    // The sink captures graph by pointer, so graph must outlive every call the app makes to it.
    o.graph_sink = graph.sink();
    return o;
  }
  RecordingGraph graph;
};

TEST_F(ObsGraphListenerTest, EventsReachThePageTwiceAndTheGraphInOrder) {
  FakeObsServer obs;
  connect(obs);
  // SceneListChanged gives neither page events nor a graph record, so six emits and three records
  // cover only the other three events.
  obs.push_event("SceneListChanged", {{"scenes", Json::array()}});
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}, {"sceneUuid", "abc"}});
  obs.push_event("StreamStateChanged", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}});
  obs.push_event("StudioModeStateChanged", {{"studioModeEnabled", true}});
  // The server sent scene uuid "abc", yet the payload carries an empty uuid.
  Json scene = {{"type", "SceneChanged"}, {"scene_name", "Main"}, {"scene_uuid", ""}};
  Json stream = {{"type", "StreamStateChanged"}, {"state", "Started"}, {"duration", nullptr}};
  Json studio = {{"type", "StudioModeStateChanged"}, {"enabled", true}};
  // The graph step of an event follows its two page events.
  ASSERT_TRUE(eventually([&] { return app.emitted().size() == 6 && graph.records().size() == 3; }));
  auto all = app.emitted();
  std::vector<std::pair<std::string, Json>> seen;
  for (auto& e : all) seen.emplace_back(e.event, e.payload);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, Json>>{{"obs-graph-event", scene},
                                                             {"obs-event", scene},
                                                             {"obs-graph-event", stream},
                                                             {"obs-event", stream},
                                                             {"obs-graph-event", studio},
                                                             {"obs-event", studio}}));
  EXPECT_EQ(graph.records(), (std::vector<Json>{scene, stream, studio}));
  // The log still shows that SceneListChanged was received.
  EXPECT_TRUE(logs.contains("[OBS] Received event: SceneListChanged"));
  EXPECT_TRUE(logs.contains("[OBS] Event listener task started"));
}

TEST_F(ObsGraphListenerTest, WithoutProcessorOrWithAClosedChannelTheListenerGoesOn) {
  // With no processor, the profile change only logs the missing-processor line.
  graph.has_processor = false;
  FakeObsServer obs;
  connect(obs);
  obs.push_event("CurrentProfileChanged", {{"profileName", "Live"}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
  {
    // Both fields change under the sink's lock, so the listener never sees one without the other.
    std::lock_guard lk(graph.mutex);
    graph.has_processor = true;
    // Every send now fails with this one text, so the volume failure can only be matched by its
    // prefix.
    graph.fail_with = "Failed to send OBS scene changed event: channel closed";
  }
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}});
  obs.push_event("InputVolumeChanged", {{"inputName", "Mic"}, {"inputVolumeMul", 0.5}, {"inputVolumeDb", -6.0}});
  const std::string volume_failure = "[OBS] Failed to trigger input volume changed graph: ";
  // Three page events are awaited: the profile change, the scene change and the volume change.
  ASSERT_TRUE(eventually([&] { return payloads("obs-event").size() == 3 && logs.contains(volume_failure); }));
  auto errs = logs.err();
  EXPECT_THAT(errs, ::testing::Contains(
                        "[OBS] Failed to trigger scene changed graph: Failed to send OBS scene changed event: channel closed"));
  EXPECT_TRUE(logs.contains(volume_failure));
  // The page payload carries inputVolumeMul as volume although the graph send failed.
  EXPECT_EQ(payloads("obs-event")[2]["volume"], 0.5);
}

TEST_F(ObsGraphListenerTest, FailedEmitsArePrintedAndTheGraphStepStillRuns) {
  FakeObsServer obs;
  connect(obs);
  // Every emit now fails, so both page emits for the screenshot fail and are logged, yet the graph
  // step still records the event.
  app.fail_all_emits("page gone");
  obs.push_event("ScreenshotSaved", {{"savedScreenshotPath", "/tmp/s.png"}});
  ASSERT_TRUE(eventually([&] { return graph.records().size() == 1; }));
  EXPECT_TRUE(logs.contains("[OBS] Failed to emit graph event: page gone"));
  EXPECT_TRUE(logs.contains("[OBS] Failed to emit frontend event: page gone"));
  // Dropping the connection makes the listener emit a disconnect status, and that failure is
  // logged too.
  obs.drop_connections();
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] Failed to emit disconnect status: page gone"); }));
  // Emits work again before teardown.
  app.fail_all_emits(std::nullopt);
}

// One scene-item setup: the server mode, whether the event carries a scene uuid, and the item
// looked up, with the source name, log line and OBS request expected.
struct SceneItemCase {
  const char* name;
  bool legacy_51;
  bool with_uuid;
  std::int64_t item_id;
  const char* source_name;
  const char* log_line;
  const char* request;
  bool in_group = false;  // "Main" is a group holding the item
};

TEST_F(ObsGraphListenerTest, SceneItemVisibilityResolvesTheSourceName) {
  const std::string sent = "[OBS] Successfully sent source visibility trigger to graph processor";
  auto lines_with = [&](const std::string& text) {
    auto out = logs.out();
    return static_cast<std::size_t>(
        std::count_if(out.begin(), out.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  };
  std::size_t sends = 0;
  // A 5.1 server is asked with GetSceneItemList even when the event carries a uuid, and an item
  // inside a group is looked up with GetGroupSceneItemList. An unknown item logs ResourceNotFound
  // and is named UnknownSource_ followed by its id, for example UnknownSource_99.
  for (const auto& c : std::vector<SceneItemCase>{
           {"current server", false, true, 12, "Camera", "[OBS] Successfully resolved item_id 12 to source name: Camera",
            "GetSceneItemSource"},
           {"5.1 server", true, false, 12, "Camera", "[OBS] Successfully resolved item_id 12 to source name: Camera",
            "GetSceneItemList"},
           {"5.1 server sent a uuid", true, true, 12, "Camera",
            "[OBS] Successfully resolved item_id 12 to source name: Camera", "GetSceneItemList"},
           {"unknown item", false, true, 99, "UnknownSource_99",
            "[OBS] Failed to resolve scene item 99 to source name: API error: ResourceNotFound", "GetSceneItemSource"},
           {"unknown item on 5.1", true, false, 99, "UnknownSource_99",
            "[OBS] Failed to resolve scene item 99 to source name: API error: ResourceNotFound", "GetSceneItemList"},
           {"item in a group on 5.1", true, false, 12, "Camera",
            "[OBS] Successfully resolved item_id 12 to source name: Camera", "GetGroupSceneItemList", true},
           {"unknown item in a group on 5.1", true, false, 99, "UnknownSource_99",
            "[OBS] Failed to resolve scene item 99 to source name: API error: ResourceNotFound",
            "GetGroupSceneItemList", true},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so requests_of sees only this case's requests.
    FakeObsServer obs(FakeObsServer::Options{.legacy_51 = c.legacy_51});
    if (c.in_group)
      obs.add_group_item("Main", 12, "Camera");
    else
      obs.add_scene_item("Main", "scene-uuid", 12, "Camera");
    connect(obs);
    Json data = {{"sceneName", "Main"}, {"sceneItemId", c.item_id}, {"sceneItemEnabled", false}};
    if (c.with_uuid) data["sceneUuid"] = "scene-uuid";
    obs.push_event("SceneItemEnableStateChanged", data);
    Json expected = {{"type", "SourceVisibilityChanged"},
                     {"source_name", c.source_name},
                     {"source_uuid", ""},
                     {"scene_name", "Main"},
                     {"scene_uuid", ""},
                     {"visible", false}};
    // The line that the send succeeded comes once the sink has returned; the log keeps earlier cases'.
    ++sends;
    // lines_with counts success lines over all cases so far, so the third case waits until three
    // such lines exist.
    ASSERT_TRUE(eventually([&] { return graph.records().size() == 1 && lines_with(sent) == sends; }));
    EXPECT_EQ(graph.records()[0], expected);
    EXPECT_EQ(payloads("obs-event"), std::vector<Json>{expected});
    EXPECT_TRUE(logs.contains(c.log_line));
    EXPECT_FALSE(obs.requests_of(c.request).empty());
    EXPECT_TRUE(logs.contains(fmt::format(
        "[OBS] Triggering source visibility graph: source={}, scene=Main, visible=false", c.source_name)));
    EXPECT_TRUE(logs.contains(sent));
    // The client is reset, the test waits for the listener to stop, and emits and records are
    // cleared, so each case starts with no listener and records()[0] is its own.
    rt::block_on(reset_obs_client_for_test());
    ASSERT_TRUE(eventually([] { return running_listeners() == 0; }));
    app.clear_emitted();
    graph.clear();
  }
}

TEST_F(ObsListenerTest, SceneItemLookupAfterDisconnectUsesTheFallbackName) {
  FakeObsServer obs;
  connect(obs);
  // Hold the slot for writing so the event is handled only after the connection is gone.
  auto guard = OBS_CLIENT().try_write();
  ASSERT_TRUE(guard);
  obs.push_event("SceneItemEnableStateChanged", {{"sceneName", "Main"}, {"sceneItemId", 12}, {"sceneItemEnabled", true}});
  // The listener has the event but cannot look up its source while the guard is held.
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] Received SceneItemEnableStateChanged event: scene=Main, item_id=12, enabled=true"); }));
  (**guard)->connection.reset();
  // The connection is dropped while the guard is still held; releasing the guard lets the lookup
  // run, and it finds no client.
  guard.reset();
  ASSERT_TRUE(eventually([&] { return payloads("obs-event").size() == 1; }));
  // With no client, the fallback name is used: UnknownSource_ followed by the item id.
  EXPECT_EQ(payloads("obs-event")[0]["source_name"], "UnknownSource_12");
  EXPECT_TRUE(logs.contains("[OBS] Client not initialized"));
}

}  // namespace
}  // namespace kelvane::obs
