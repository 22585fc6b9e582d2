/*
 * Table-driven tests of the OBS trigger node kinds. Each case installs one trigger node with some
 * stored data, sends one OBS event through the GraphProcessor, and then checks four things: the
 * graph event that was emitted, its payload, the node's stored data, and whether the node was
 * announced and fired. The helpers in the anonymous namespace build a sender lambda and its
 * expected payload from the same fixed names and uuids, so the two always agree. A fake clock pins
 * the time, so every lastUpdate that is written equals kStamp. The remaining tests read log lines
 * to check skipped filters, previous-scene tracking, failed emits, and kinds that fall back.
 */
#include <cmath>

#include "support/fake_clock.h"
#include "twitch_obs_trigger_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::LogCapture;

namespace {

using P = const GraphProcessor&;
// This must stay the fake clock's instant in the ISO form the nodes store. If the clock in
// ObsTriggersTest changes and this does not, every lastUpdate expectation fails.
const char* const kStamp = "2026-01-02T03:00:04+00:00";

// The clock scope is a member, so it is set before each test body runs and lasts until the test
// ends. Every timestamp written during one test is therefore the same instant.
struct ObsTriggersTest : TriggerKindsTest {
  kelvane::testing::FakeClockScope clock{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                                         std::chrono::hours(3) + std::chrono::seconds(4)};
};

// The uuid is always "uuid-" followed by the name, which is what scene_payload rebuilds. The name
// is captured by value so the lambda stays valid after scene returns.
auto scene(std::string name) {
  return [name](P p) { return p.send_obs_scene_changed_event(name, "uuid-" + name); };
}
Json scene_payload(const std::string& name) { return {{"sceneName", name}, {"sceneUuid", "uuid-" + name}}; }
// The input is fixed as Mic / mic-1, matching mute_payload; only the muted flag varies.
auto mute(bool muted) {
  return [muted](P p) { return p.send_obs_input_mute_state_event("Mic", "mic-1", muted); };
}
Json mute_payload(bool muted) { return {{"inputName", "Mic"}, {"inputUuid", "mic-1"}, {"muted", muted}}; }
// Path and duration default to nullopt, which recording_payload expects as JSON nulls. A case that
// passes a path or duration must spell out its own payload, as "path and duration are written"
// does.
auto recording(std::string state, std::optional<std::string> path = std::nullopt,
               std::optional<std::uint64_t> duration = std::nullopt) {
  return [=](P p) { return p.send_obs_recording_state_event(state, path, duration); };
}
Json recording_payload(const std::string& state) {
  return {{"state", state}, {"filePath", nullptr}, {"duration", nullptr}};
}
// The source Cam / cam-1 in scene Live / live-1 is fixed. The filter cases in
// SourceVisibilityFiltersWhileCollecting compare against these names.
auto visibility(bool visible) {
  return [visible](P p) { return p.send_obs_source_visibility_event("Cam", "cam-1", "Live", "live-1", visible); };
}
Json visibility_payload(bool visible) {
  return {{"sourceName", "Cam"}, {"sourceUuid", "cam-1"}, {"sceneName", "Live"}, {"sceneUuid", "live-1"},
          {"visible", visible}};
}
// a is taken by value, so shared configs such as exited or both are not changed. update overwrites
// top-level keys: with(exited, {{"sceneName", "Live"}}) yields target, mode and a stored
// sceneName.
Json with(Json a, const Json& b) {
  a.update(b);
  return a;
}
// The state string follows active: true sends "Started" and false sends "Stopped", matching the
// stored data the virtual-camera cases expect.
auto vcam(bool active) {
  return [active](P p) { return p.send_obs_virtual_cam_state_event(active, active ? "Started" : "Stopped"); };
}

}  // namespace

TEST_F(ObsTriggersTest, StreamAndScreenshot) {
  const std::string ev = "graph_obs_stream_status_triggered";
  // The names of the cases show how to read the trailing count and flag: 1, false means the node
  // was announced but did not fire. In the second case the stored streamDuration 7 survives a
  // nullopt duration, while the payload carries null. The filter mismatch still overwrites
  // streamState.
  run_cases({
      {"stream, no filter", "obs-stream-state-trigger", Json::object(),
       [](P p) { return p.send_obs_stream_status_event("Started", 5000u); }, ev,
       {{"state", "Started"}, {"duration", 5000}},
       {{"streamState", "Started"}, {"streamDuration", 5000}, {"lastUpdate", kStamp}}, 1, true},
      {"stream without duration keeps the old one", "obs-stream-state-trigger", {{"streamDuration", 7}},
       [](P p) { return p.send_obs_stream_status_event("Stopped", std::nullopt); }, ev,
       {{"state", "Stopped"}, {"duration", nullptr}}, {{"streamDuration", 7}}, 1, true},
      {"stream filter mismatch still announces", "obs-stream-state-trigger", {{"targetStreamState", "Started"}},
       [](P p) { return p.send_obs_stream_status_event("Stopped", std::nullopt); }, ev,
       {{"state", "Stopped"}, {"duration", nullptr}}, {{"streamState", "Stopped"}}, 1, false},
      {"stream filter match", "obs-stream-state-trigger", {{"targetStreamState", "Started"}},
       [](P p) { return p.send_obs_stream_status_event("Started", std::nullopt); }, ev,
       {{"state", "Started"}, {"duration", nullptr}}, Json::object(), 1, true},
      {"screenshot", "obs-screenshot-saved-trigger", Json::object(),
       [](P p) { return p.send_obs_screenshot_saved_event("/tmp/shot.png"); }, "graph_obs_screenshot_saved_triggered",
       {{"filePath", "/tmp/shot.png"}}, {{"filePath", "/tmp/shot.png"}, {"lastUpdate", kStamp}}, 1, true},
  });
}

TEST_F(ObsTriggersTest, SceneChangedModes) {
  const std::string ev = "graph_obs_scene_changed_triggered";
  // In scene-exited mode the node fires only when the stored sceneName equals the target and the
  // new scene differs. Stored Live to BRB fires and records previousSceneName Live. Stored BRB to
  // Live is an entry, so the count is 0. With no stored scene nothing can be exited.
  const Json exited = {{"targetSceneName", "Live"}, {"triggerMode", "scene-exited"}};
  // In "both" mode the node fires on entering or leaving Live. Stored A to B touches neither side,
  // so it gives 0, false.
  const Json both = {{"targetSceneName", "Live"}, {"triggerMode", "both"}};
  // The last two cases show exact matching. The target "live" misses "Live", and the unrecognised
  // mode "Scene-Entered" still fires when entering Live.
  run_cases({
      {"no configuration fires", "obs-scene-changed-trigger", Json::object(), scene("A"), ev, scene_payload("A"),
       {{"sceneName", "A"}, {"sceneUuid", "uuid-A"}, {"lastUpdate", kStamp}}, 1, true},
      {"exited Live to BRB", "obs-scene-changed-trigger", with(exited, {{"sceneName", "Live"}}), scene("BRB"), ev,
       scene_payload("BRB"), {{"previousSceneName", "Live"}, {"sceneName", "BRB"}}, 1, true},
      {"exited, first event ever", "obs-scene-changed-trigger", exited, scene("BRB"), ev, scene_payload("BRB"),
       {{"sceneName", "BRB"}}, 0, false},
      {"exited BRB to Live", "obs-scene-changed-trigger", with(exited, {{"sceneName", "BRB"}}), scene("Live"), ev,
       scene_payload("Live"), {{"previousSceneName", "BRB"}}, 0, false},
      {"both, entering", "obs-scene-changed-trigger", both, scene("Live"), ev, scene_payload("Live"), Json::object(), 1,
       true},
      {"both, leaving", "obs-scene-changed-trigger", with(both, {{"sceneName", "Live"}}), scene("BRB"), ev,
       scene_payload("BRB"), Json::object(), 1, true},
      {"both, elsewhere", "obs-scene-changed-trigger", with(both, {{"sceneName", "A"}}), scene("B"), ev,
       scene_payload("B"), Json::object(), 0, false},
      {"filter is case-sensitive", "obs-scene-changed-trigger", {{"targetSceneName", "live"}}, scene("Live"), ev,
       scene_payload("Live"), Json::object(), 0, false},
      {"unknown mode works as entered", "obs-scene-changed-trigger",
       {{"targetSceneName", "Live"}, {"triggerMode", "Scene-Entered"}}, scene("Live"), ev, scene_payload("Live"),
       Json::object(), 1, true},
  });
}

TEST_F(ObsTriggersTest, PreviousSceneFollowsTheLastDifferentScene) {
  // The node starts with empty data, so there is no previous scene before the first event.
  replace(one_trigger("obs-scene-changed-trigger", Json::object()));
  // After A there is no previous scene. After B the previous scene is A. After a second B it stays
  // A, because a repeated scene is not a change and does not overwrite previousSceneName.
  const char* expected[] = {nullptr, "A", "A"};
  const char* scenes[] = {"A", "B", "B"};
  for (int i = 0; i < 3; ++i) {
    // The assertion checks that the sender accepted the event. The stored data is read only after
    // flush.
    ASSERT_TRUE(scene(scenes[i])(*processor()));
    flush();
    auto data = data_of("i", "t");
    if (expected[i])
      EXPECT_EQ(data["previousSceneName"], expected[i]) << i;
    else
      EXPECT_FALSE(data.contains("previousSceneName"));
  }
}

TEST_F(ObsTriggersTest, AudioStateConditions) {
  const std::string ev = "graph_obs_input_mute_state_triggered";
  // triggerOn is compared exactly. Lowercase "muted" does not equal "Muted", and the case shows it
  // fires on an unmute. A targetInputName mismatch is still announced but does not fire.
  run_cases({
      {"muted fires on mute", "obs-audio-state-trigger", {{"triggerOn", "Muted"}}, mute(true), ev, mute_payload(true),
       {{"inputName", "Mic"}, {"inputUuid", "mic-1"}, {"muted", true}, {"lastUpdate", kStamp}}, 1, true},
      {"muted stops on unmute but announces", "obs-audio-state-trigger", {{"triggerOn", "Muted"}}, mute(false), ev,
       mute_payload(false), {{"muted", false}}, 1, false},
      {"unmuted fires on unmute", "obs-audio-state-trigger", {{"triggerOn", "Unmuted"}}, mute(false), ev,
       mute_payload(false), Json::object(), 1, true},
      {"lower-case muted fires on unmute", "obs-audio-state-trigger", {{"triggerOn", "muted"}}, mute(false), ev,
       mute_payload(false), Json::object(), 1, true},
      {"other input stops", "obs-audio-state-trigger", {{"targetInputName", "Desktop"}}, mute(true), ev,
       mute_payload(true), Json::object(), 1, false},
      {"same input fires", "obs-audio-state-trigger", {{"targetInputName", "Mic"}}, mute(true), ev, mute_payload(true),
       Json::object(), 1, true},
  });

  // Only the audio-state kind answers the mute variant.
  replace(one_trigger("obs-input-mute-state-trigger", Json::object()));
  // The emits are cleared so that the check below sees only this send. The
  // obs-input-mute-state-trigger kind must produce no audio-state event.
  app().clear_emitted();
  ASSERT_TRUE(mute(true)(*processor()));
  flush();
  EXPECT_TRUE(app().emitted(ev).empty());
}

TEST_F(ObsTriggersTest, RecordingStateFilters) {
  const std::string ev = "graph_obs_recording_state_triggered";
  // fires sets both the count (1u or 0u) and the flag. Unlike the audio cases, a blocked recording
  // case therefore expects no announcement at all. The payload always has a null path and
  // duration.
  auto c = [&](const char* what, const char* target, const char* state, bool fires) {
    return Case{what, "obs-recording-state-trigger", {{"targetRecordingState", target}}, recording(state), ev,
                recording_payload(state), {{"recordingState", state}}, fires ? 1u : 0u, fires};
  };
  // The verbs map onto states: Pause matches Paused, Start matches Started, Stop matches Stopped,
  // and each toggle accepts either state of its pair. Resume does not match Paused. An empty
  // target passes everything. Full state names must match exactly, so lowercase never matches.
  run_cases({
      c("no filter", "", "Stopped", true),
      c("Pause fires for Paused", "Pause", "Paused", true),
      c("Pause stops for Started", "Pause", "Started", false),
      c("Start", "Start", "Started", true),
      c("Stop", "Stop", "Stopped", true),
      c("Resume", "Resume", "Paused", false),
      c("Toggle Pause/Resume, Resumed", "Toggle Pause/Resume", "Resumed", true),
      c("Toggle Pause/Resume, Started", "Toggle Pause/Resume", "Started", false),
      c("Toggle Start/Stop, Stopped", "Toggle Start/Stop", "Stopped", true),
      c("a full state name compares exactly", "Started", "Started", true),
      c("lower case never matches", "start", "Started", false),
      {"path and duration are written", "obs-recording-state-trigger", Json::object(),
       recording("Stopped", "/v/a.mkv", 1234u), ev, {{"state", "Stopped"}, {"filePath", "/v/a.mkv"}, {"duration", 1234}},
       {{"filePath", "/v/a.mkv"}, {"recordingDuration", 1234}, {"lastUpdate", kStamp}}, 1, true},
      {"no path keeps the old one", "obs-recording-state-trigger", {{"filePath", "/old.mkv"}}, recording("Started"), ev,
       recording_payload("Started"), {{"filePath", "/old.mkv"}}, 1, true},
  });
}

TEST_F(ObsTriggersTest, RecordingNodeShowsTheDurationTheEngineRecords) {
  LogCapture logs;
  replace(one_trigger("obs-recording-state-trigger", Json::object()));
  // In C++ the path holds single backslashes. The expected log line shows each one doubled, inside
  // Some(...), and the duration is logged in milliseconds.
  ASSERT_TRUE(recording("Stopped", "C:\\v\\a.mkv", 1234u)(*processor()));
  flush();
  EXPECT_TRUE(logs.contains(R"([GraphProcessor] Handling OBS recording state event: Stopped (path: Some("C:\\v\\a.mkv")))"));
  EXPECT_TRUE(logs.contains("  Duration: 1234ms"));
}

TEST_F(ObsTriggersTest, SourceVisibilityFiltersWhileCollecting) {
  const std::string ev = "graph_obs_source_visibility_triggered";
  // An unrecognised lowercase "show" does not block a hidden source, so that case fires just as an
  // unfiltered node would.
  run_cases({
      {"no filters", "obs-source-visibility-trigger", Json::object(), visibility(false), ev, visibility_payload(false),
       {{"sourceName", "Cam"}, {"sourceUuid", "cam-1"}, {"sceneName", "Live"}, {"sceneUuid", "live-1"},
        {"visible", false}, {"lastUpdate", kStamp}},
       1, true},
      {"Show while shown", "obs-source-visibility-trigger", {{"triggerOn", "Show"}}, visibility(true), ev,
       visibility_payload(true), Json::object(), 1, true},
      {"show in lower case passes hidden", "obs-source-visibility-trigger", {{"triggerOn", "show"}}, visibility(false),
       ev, visibility_payload(false), Json::object(), 1, true},
      {"matching source and scene", "obs-source-visibility-trigger",
       {{"targetSourceName", "Cam"}, {"targetSceneName", "Live"}, {"triggerOn", "Hide"}}, visibility(false), ev,
       visibility_payload(false), Json::object(), 1, true},
  });

  // One capture spans the whole loop, so log lines from every skip stay available for the check
  // after it.
  LogCapture logs;
  // Each entry gives a stored filter, the visibility to send, and the exact skip line. The node is
  // dropped while candidates are being collected, so no event is emitted.
  struct Skip {
    Json data;
    bool visible;
    const char* line;
  } skips[] = {
      {{{"triggerOn", "Show"}}, false, "[GraphProcessor] Skipping node t - trigger on 'Show' but source is hidden"},
      {{{"triggerOn", "Hide"}}, true, "[GraphProcessor] Skipping node t - trigger on 'Hide' but source is visible"},
      {{{"targetSourceName", "Mic"}}, true, "[GraphProcessor] Skipping node t - source filter mismatch: 'Mic' != 'Cam'"},
      {{{"targetSceneName", "BRB"}}, true, "[GraphProcessor] Skipping node t - scene filter mismatch: 'BRB' != 'Live'"},
  };
  for (const auto& s : skips) {
    replace(one_trigger("obs-source-visibility-trigger", s.data));
    // Clearing per iteration means the emitted(ev) check sees only this entry's send.
    app().clear_emitted();
    ASSERT_TRUE(visibility(s.visible)(*processor()));
    flush();
    EXPECT_TRUE(app().emitted(ev).empty()) << s.line;
    EXPECT_TRUE(logs.contains(s.line)) << s.line;
  }
  // Every skip entry leaves no candidate node, so this message must have been logged at least
  // once.
  EXPECT_TRUE(logs.contains("[GraphProcessor] No active OBS source visibility nodes found to trigger"));

  replace(one_trigger("obs-source-visibility-trigger", Json::object()));
  ASSERT_TRUE(visibility(true)(*processor()));
  flush();
  // With no filters, the log shows the defaults: 'any' for source and scene and 'Any' for
  // triggerOn.
  EXPECT_TRUE(logs.contains(
      "[GraphProcessor] Node t passed all filters (source: 'any', scene: 'any', triggerOn: 'Any') - will trigger"));

  // Run by its id on stored values, the node applies the same tests itself.
  replace(one_trigger("obs-source-visibility-trigger", {{"triggerOn", "Show"}, {"visible", false}}));
  app().clear_emitted();
  ASSERT_TRUE(trigger("i", "t"));
  flush();
  EXPECT_TRUE(logs.contains("  Trigger on 'Show' but source is hidden - not triggering"));
  EXPECT_EQ(node_events("t"), 1u);
  EXPECT_TRUE(edges_seen().empty());
}

TEST_F(ObsTriggersTest, VirtualCameraIsNotAnnouncedBeforeItRuns) {
  auto c = [](const char* what, const char* target, bool active, bool fires) {
    // The event name is empty and the payload is an empty object, because no graph event is
    // expected for this kind. Only the stored data and the fire outcome are checked.
    return Case{what, "obs-virtual-cam-state-trigger", {{"targetVirtualCamState", target}}, vcam(active), "",
                Json::object(), {{"active", active}, {"state", active ? "Started" : "Stopped"}, {"lastUpdate", kStamp}},
                fires ? 1u : 0u, fires};
  };
  LogCapture logs;
  // Targets are case-insensitive. START passes only while active, stop passes while stopped, and
  // toggle or any unknown word always passes.
  run_cases({
      c("START while active", "START", true, true),
      c("START while stopped", "START", false, false),
      c("stop while stopped", "stop", false, true),
      c("toggle", "toggle", false, true),
      c("anything else", "whatever", true, true),
  });
  // The blocked START case logs the current state in upper case.
  EXPECT_TRUE(logs.contains("  ❌ State filter BLOCKED: current STOPPED doesn't match target 'START'"));
  // This scans every emit from all the cases and requires that none is a virtual-camera graph
  // event.
  for (const auto& e : app().emitted()) EXPECT_EQ(e.event.find("graph_obs_virtual"), std::string::npos) << e.event;
}

TEST_F(ObsTriggersTest, KindsWithoutExecutorAreAnnouncedAndFallBack) {
  // These kinds still emit their own graph event and write stored data. A NaN volume becomes null
  // in the payload and 0 in the stored data.
  run_cases({
      {"transition started", "obs-scene-transition-started-trigger", Json::object(),
       [](P p) { return p.send_obs_scene_transition_started_event("Fade", "f-1"); },
       "graph_obs_scene_transition_started_triggered", {{"transitionName", "Fade"}, {"transitionUuid", "f-1"}},
       {{"transitionName", "Fade"}, {"transitionUuid", "f-1"}, {"lastUpdate", kStamp}}, 1, true},
      {"transition ended", "obs-scene-transition-ended-trigger", Json::object(),
       [](P p) { return p.send_obs_scene_transition_ended_event("Cut", "c-1"); },
       "graph_obs_scene_transition_ended_triggered", {{"transitionName", "Cut"}, {"transitionUuid", "c-1"}},
       {{"transitionName", "Cut"}}, 1, true},
      {"filter enabled", "obs-filter-enable-state-trigger", Json::object(),
       [](P p) { return p.send_obs_filter_enable_state_event("Cam", "Blur", true); },
       "graph_obs_filter_enable_state_triggered", {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"enabled", true}},
       {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"enabled", true}}, 1, true},
      {"media action", "obs-media-input-action-trigger", Json::object(),
       [](P p) { return p.send_obs_media_input_action_event("Clip", "c-2", "play"); },
       "graph_obs_media_input_action_triggered", {{"inputName", "Clip"}, {"inputUuid", "c-2"}, {"action", "play"}},
       {{"action", "play"}}, 1, true},
      {"volume", "obs-input-volume-changed-trigger", Json::object(),
       [](P p) { return p.send_obs_input_volume_changed_event("Mic", "m-1", 0.25); },
       "graph_obs_input_volume_changed_triggered", {{"inputName", "Mic"}, {"inputUuid", "m-1"}, {"volume", 0.25}},
       {{"volume", 0.25}}, 1, true},
      {"volume not finite", "obs-input-volume-changed-trigger", Json::object(),
       [](P p) { return p.send_obs_input_volume_changed_event("Mic", "m-1", std::nan("")); },
       "graph_obs_input_volume_changed_triggered", {{"inputName", "Mic"}, {"inputUuid", "m-1"}, {"volume", nullptr}},
       {{"volume", 0}}, 1, true},
  });
}

TEST_F(ObsTriggersTest, FailedEmitIsLoggedAndTheNodeStillRuns) {
  LogCapture logs;
  replace(one_trigger("obs-screenshot-saved-trigger", Json::object()));
  // Every emit now fails with this message until it is reset below, so later steps and the
  // fixture's teardown see working emits again.
  app().fail_all_emits("window gone");
  // The sender still reports success even though the emit inside it fails.
  ASSERT_TRUE(processor()->send_obs_screenshot_saved_event("/a.png"));
  flush();
  app().fail_all_emits(std::nullopt);
  EXPECT_TRUE(logs.contains("[GraphProcessor] Failed to emit OBS screenshot saved trigger event: window gone"));
  // The node's own announcement failed too: its error is logged and the edge followed all the same.
  EXPECT_TRUE(logs.contains("Failed to emit node triggered event: window gone"));
  // The node ran despite both failures and stored the path.
  EXPECT_EQ(data_of("i", "t")["filePath"], "/a.png");
}
