// The seven OBS action node kinds run by the engine against the fake server: what each sends, what
// it answers, and that a failing action still follows its edges.
#include <gmock/gmock.h>

#include <filesystem>

#include "fakes/obs/fake_obs_server.h"
#include "graph/graph_fixture.h"
#include "obs/actions/obs_action.h"
#include "node_run.h"
#include "working_directory.h"
#include "obs/client_slot.h"
#include "obs/commands.h"
#include "obs/listener.h"

namespace kelvane::obs {
namespace {

using graph::testing::edge;
using graph::testing::instance;
using graph::testing::node;
using testing::labelled_node;
using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;
using Reply = FakeObsServer::Reply;
namespace fs = std::filesystem;

// OBS with scene "Main" holding "Cam" (item 7, hidden), the program scene "Live", inputs Camera,
// Mic (muted) and a plugin source, and the outputs the fake keeps itself.
void stock_node_world(FakeObsServer& obs) {
  // These request types answer with an empty Reply, meaning success with no data. StartStream,
  // StopStream and the virtual-camera requests have no handler here, so the fake answers them from
  // the outputs it tracks itself.
  for (const char* type : {"SetInputMute", "SetSceneItemEnabled", "StartRecord", "PauseRecord", "ResumeRecord",
                           "ToggleRecordPause", "SaveSourceScreenshot"})
    obs.on_request(type, [](const Json&) { return Reply{}; });
  // Only "Nope" fails. Code 600 is reported by the nodes as "API error: ResourceNotFound".
  obs.on_request("SetCurrentProgramScene",
                 [](const Json& d) { return d["sceneName"] == "Nope" ? Reply{false, 600} : Reply{}; });
  // Only Mic has a mute state, and it is reported as muted, so Toggle on Mic then sends inputMuted
  // false. Any other input, such as Ghost, fails the lookup.
  obs.on_request("GetInputMute", [](const Json& d) {
    return d["inputName"] == "Mic" ? Reply{true, 100, {{"inputMuted", true}}} : Reply{false, 600};
  });
  // These replies carry output data the nodes can read, although the cases check only the request
  // types and texts.
  obs.on_request("StopRecord", [](const Json&) { return Reply{true, 100, {{"outputPath", "/rec/x.mkv"}}}; });
  obs.on_request("ToggleRecord", [](const Json&) { return Reply{true, 100, {{"outputActive", true}}}; });
  // Only Cam in Main resolves, to item 7. Any other scene, such as "Other", fails the lookup with
  // 600.
  obs.on_request("GetSceneItemId", [](const Json& d) {
    if (d["sceneName"] == "Main" && d["sourceName"] == "Cam") return Reply{true, 100, {{"sceneItemId", 7}}};
    return Reply{false, 600};
  });
  // Every item reads as hidden, so a visibility Toggle ends by setting sceneItemEnabled true.
  obs.on_request("GetSceneItemEnabled", [](const Json&) { return Reply{true, 100, {{"sceneItemEnabled", false}}}; });
  // Screenshot nodes with no sourceName capture this program scene, "Live".
  obs.on_request("GetCurrentProgramScene", [](const Json&) {
    return Reply{true, 100, {{"currentProgramSceneName", "Live"}}};
  });
  // Mic's kind is an audio capture, so a screenshot of it is refused. The unknown plugin kind of
  // Odd is counted as video, which is why the error lists [Camera, Odd].
  obs.on_request("GetInputList", [](const Json&) {
    return Reply{true, 100,
                 {{"inputs",
                   {{{"inputName", "Camera"}, {"inputKind", "dshow_input"}, {"unversionedInputKind", "dshow_input"}},
                    {{"inputName", "Mic"}, {"inputKind", "wasapi_input_capture"}, {"unversionedInputKind", "wasapi_input_capture"}},
                    {{"inputName", "Odd"}, {"inputKind", "my_plugin_source"}, {"unversionedInputKind", "my_plugin_source"}}}}}};
  });
}

// A fixture running OBS action nodes inside the graph processor. It resets the process-wide OBS
// client and registers the OBS action kinds, plus a "test-continue" kind that records each run in
// rec. It also sets up a scratch working directory for default screenshot paths.
class ObsActionNodesTest : public graph::testing::ProcessorFixture {
 protected:
  void SetUp() override {
    // Resetting before the app is built keeps any client or connection left by an earlier test out
    // of this one.
    rt::block_on(reset_obs_client_for_test());
    make_app();
    // The recorder pointer is copied into the registration callback, so each TestKind shares the
    // fixture's recorder.
    auto r = rec;
    graph::ProcessorOptions options;
    options.register_kinds = [r](graph::NodeRegistry& reg) {
      actions::register_obs_action_kinds(reg);
      reg.register_kind("test-continue", std::make_shared<graph::testing::TestKind>(r, "continue"));
    };
    install(std::move(options), std::make_shared<graph::testing::FakeFocusMonitor>());
    // The command timeouts come from waits(), which is virtual so that a subclass can lengthen
    // them.
    register_commands(app().commands, {.timeouts = waits()});
    // Default screenshot paths are checked against work_ / "obs_screenshots".
    scratch_.emplace("kelvane-obs-nodes");
    work_ = scratch_->path();
  }
  void TearDown() override {
    (void)app().invoke("deactivate_graph");
    rt::block_on(reset_obs_client_for_test());
    // Waits until every listener has stopped after the client reset, so none outlives the test.
    EXPECT_TRUE(eventually([] { return running_listeners() == 0; }));
    scratch_.reset();
  }

  // Both waits are 3 s, short enough that a hung request fails the test quickly.
  virtual Timeouts waits() const { return {std::chrono::seconds(3), std::chrono::seconds(3)}; }

  void connect(FakeObsServer& obs) {
    // An ASSERT inside a void helper returns only from the helper, so a caller that needs the
    // connection would go on without it.
    ASSERT_TRUE(app().invoke("connect_obs_websocket", {{"host", "127.0.0.1"}, {"port", obs.port()}}));
  }
  // How many times the app reports node id as triggered.
  std::size_t triggered(const std::string& id) { return testing::times_triggered(app(), id); }
  // Runs one node and returns its error text, or "" on success. The lines it printed are kept in
  // last_lines for printed().
  std::string run(const std::string& id) { return testing::run_node(app(), id, &last_lines); }
  bool printed(const std::string& line) const {
    return std::find(last_lines.begin(), last_lines.end(), line) != last_lines.end();
  }

  // Overwritten by each run, so printed() sees only the last node's output.
  std::vector<std::string> last_lines;  // what the last `run` printed
  std::optional<testing::ScratchWorkingDirectory> scratch_;
  fs::path work_;
};

// One action to run: its kind, its data as JSON text, the expected result text and the request
// types it must send, in order.
struct NodeCase {
  const char* type;
  const char* data;
  const char* error;                  // "" for Continue
  std::vector<std::string> requests;  // the request types it sends, in order
};

TEST_F(ObsActionNodesTest, EachKindSendsItsRequestsAndAnswersItsTexts) {
  const std::string rec = "Failed to {} recording: Request error: Failed to {} recording: ";
  // The cases run in order against one stateful fake. The first stream Start succeeds, so the
  // second fails with OutputRunning. A virtual-camera START followed by an empty action, which
  // toggles, turns the camera off, so Stop then fails with OutputNotRunning.
  const std::vector<NodeCase> cases = {
      {"obs-scene-switch-action", R"({"sceneName": "Main", "transitionName": "Fade", "transitionDuration": 2.5})", "",
       {"SetCurrentProgramScene"}},
      {"obs-scene-switch-action", R"({"sceneUuid": "abc"})", "Scene name is required for scene switching", {}},
      {"obs-scene-switch-action", R"({})", "No scene specified", {}},
      {"obs-scene-switch-action", R"({"sceneName": "Nope"})",
       "Failed to switch to scene 'Nope': Request error: Failed to switch scene: API error: ResourceNotFound",
       {"SetCurrentProgramScene"}},
      {"obs-audio-control-action", R"({"inputName": "Mic"})", "", {"SetInputMute"}},
      {"obs-audio-control-action", R"({"inputName": "Mic", "action": "Toggle"})", "", {"GetInputMute", "SetInputMute"}},
      {"obs-audio-control-action", R"({"inputName": "Ghost", "action": "Toggle"})",
       "Failed to get current mute state for 'Ghost': Request error: Failed to get input mute state: API error: "
       "ResourceNotFound",
       {"GetInputMute"}},
      {"obs-audio-control-action", R"({"inputName": "Mic", "action": "mute"})", "Unknown audio action: mute", {}},
      {"obs-audio-control-action", R"({"inputName": "Mic", "action": ""})", "Unknown audio action: ", {}},
      {"obs-audio-control-action", R"({"action": "Mute"})", "No input specified", {}},
      {"obs-stream-control-action", R"({"action": "Start", "streamSettings": "high"})", "", {"StartStream"}},
      {"obs-stream-control-action", R"({"action": "Start"})",
       "Failed to start streaming: Request error: Failed to start streaming: API error: OutputRunning", {"StartStream"}},
      {"obs-stream-control-action", R"({"action": "Stop"})", "", {"StopStream"}},
      {"obs-stream-control-action", R"({"action": "Restart"})", "Unknown stream action: Restart", {}},
      {"obs-stream-control-action", R"({})", "No action specified", {}},
      {"obs-recording-control-action", R"({"action": "Start", "outputPath": "clips", "settings": "high"})", "",
       {"StartRecord"}},
      {"obs-recording-control-action", R"({"action": "Pause"})", "", {"PauseRecord"}},
      {"obs-recording-control-action", R"({"action": "Resume"})", "", {"ResumeRecord"}},
      {"obs-recording-control-action", R"({"action": "Toggle Pause/Resume"})", "", {"ToggleRecordPause"}},
      {"obs-recording-control-action", R"({"action": "Toggle Start/Stop"})", "", {"ToggleRecord"}},
      {"obs-recording-control-action", R"({"action": "Stop"})", "", {"StopRecord"}},
      {"obs-recording-control-action", R"({"action": "Record"})", "Unknown recording action: Record", {}},
      {"obs-recording-control-action", R"({"action": 3})", "No action specified", {}},
      {"obs-source-visibility-action", R"({"sourceName": "Cam", "sceneName": "Main"})", "",
       {"GetSceneItemId", "SetSceneItemEnabled"}},
      {"obs-source-visibility-action", R"({"sourceName": "Cam", "sceneName": "Main", "action": "Toggle"})", "",
       {"GetSceneItemId", "GetSceneItemEnabled", "SetSceneItemEnabled"}},
      {"obs-source-visibility-action", R"({"sourceName": "Cam", "sceneName": "Other", "action": "Hide"})",
       "Failed to execute 'Hide' action for source 'Cam' in scene 'Other': Request error: Failed to find source 'Cam' "
       "in scene 'Other': API error: ResourceNotFound",
       {"GetSceneItemId"}},
      {"obs-source-visibility-action", R"({"sourceName": "Cam", "sceneName": "Main", "action": "show"})",
       "Unknown action 'show'. Supported actions: Show, Hide, Toggle", {}},
      {"obs-source-visibility-action", R"({"sourceName": "Cam"})", "No scene specified", {}},
      {"obs-source-visibility-action", R"({})", "No source specified", {}},
      {"obs-virtual-cam-control-action", R"({"action": "START"})", "", {"StartVirtualCam"}},
      {"obs-virtual-cam-control-action", R"({})", "", {"ToggleVirtualCam"}},
      {"obs-virtual-cam-control-action", R"({"action": "Stop"})",
       "Failed to execute virtual camera action 'Stop': Request error: Failed to stop virtual camera: API error: "
       "OutputNotRunning",
       {"StopVirtualCam"}},
      {"obs-virtual-cam-control-action", R"({"action": "pause"})", "Unknown virtual camera action: pause", {}},
      {"obs-screenshot-capture-action", R"({})", "", {"GetCurrentProgramScene", "SaveSourceScreenshot"}},
      {"obs-screenshot-capture-action", R"({"sourceName": "Camera"})", "", {"GetInputList", "SaveSourceScreenshot"}},
      {"obs-screenshot-capture-action", R"({"sourceName": "Odd"})", "", {"GetInputList", "SaveSourceScreenshot"}},
      {"obs-screenshot-capture-action", R"({"sourceName": "Mic"})",
       "Source 'Mic' is an audio source and cannot be screenshotted. Available video sources: [Camera, Odd]",
       {"GetInputList", "GetInputList"}},
      {"obs-screenshot-capture-action", R"({"sourceName": ""})",
       "Source '' not found in OBS. Available video sources: [Camera, Odd]", {"GetInputList", "GetInputList"}},
      {"obs-screenshot-capture-action", R"({"sourceName": "Ghost", "saveDirectory": "/tmp/shots"})", "",
       {"SaveSourceScreenshot"}},
      {"obs-screenshot-capture-action", R"({"saveDirectory": ""})",
       "Failed to capture OBS screenshot: Request error: Failed to save screenshot to OBS directory: no folder given",
       {"GetCurrentProgramScene"}},
  };
  // One fake server and one graph instance serve every case. Node i is labelled "n" + i.
  FakeObsServer obs;
  stock_node_world(obs);
  Json nodes = Json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    nodes.push_back(labelled_node("n" + std::to_string(i), cases[i].type, cases[i].data));
  start(Json::array({instance("i", true, nodes)}));
  // Connecting after start means the nodes already exist when the client appears.
  connect(obs);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Remembers the request count, so only the requests this run sent are compared.
    const auto sent_before = obs.requests().size();
    EXPECT_EQ(run("n" + std::to_string(i)), c.error) << c.type << " " << c.data;
    std::vector<std::string> sent;
    auto all = obs.requests();
    for (auto k = sent_before; k < all.size(); ++k) sent.push_back(all[k]["requestType"]);
    EXPECT_EQ(sent, c.requests) << c.type << " " << c.data;
  }
  // The toggles set the inverse of what OBS reported: Mic was muted, Cam hidden.
  EXPECT_EQ(obs.requests_of("SetInputMute").back()["requestData"]["inputMuted"], false);
  EXPECT_EQ(obs.requests_of("SetSceneItemEnabled").back()["requestData"]["sceneItemEnabled"], true);
  // Screenshots are sent for the cases {}, Camera, Odd and Ghost, in that order, so index 0 is the
  // program scene and index 3 is Ghost.
  auto shots = obs.requests_of("SaveSourceScreenshot");
  EXPECT_EQ(shots[0]["requestData"]["sourceName"], "Live");
  // With no saveDirectory, the file goes under the working directory's obs_screenshots, and the
  // name starts with screenshot_ and the source name.
  EXPECT_THAT(shots[0]["requestData"]["imageFilePath"].get<std::string>(),
              ::testing::StartsWith((work_ / "obs_screenshots" / "screenshot_Live_").string()));
  EXPECT_THAT(shots[3]["requestData"]["imageFilePath"].get<std::string>(),
              ::testing::StartsWith("/tmp/shots/screenshot_Ghost_"));
  // A given saveDirectory is only passed to OBS. The node does not create it.
  EXPECT_FALSE(fs::exists("/tmp/shots"));
}

// Every node is run twice: first before any client exists, then after connecting and
// disconnecting. With no client, every kind answers before checking its data, even for unknown
// actions. Once a client exists, bad data is reported before the missing connection.
TEST_F(ObsActionNodesTest, WithoutAClientOrConnectionNothingIsSent) {
  struct Case {
    const char* type;
    const char* data;
    const char* without_client;
    const char* without_connection;
  } cases[] = {
      {"obs-scene-switch-action", R"({"sceneName": "Main"})", "OBS client not connected",
       "Failed to switch to scene 'Main': Not connected to OBS"},
      {"obs-audio-control-action", R"({"inputName": "Mic"})", "OBS client not connected",
       "Failed to mute input 'Mic': Not connected to OBS"},
      {"obs-audio-control-action", R"({"inputName": "Mic", "action": "Toggle"})", "OBS client not connected",
       "Failed to get current mute state for 'Mic': Not connected to OBS"},
      {"obs-stream-control-action", R"({"action": "Restart"})", "OBS client not connected",
       "Unknown stream action: Restart"},
      {"obs-recording-control-action", R"({"action": "Toggle Pause/Resume"})", "OBS client not connected",
       "Failed to toggle pause: Not connected to OBS"},
      {"obs-source-visibility-action", R"({"sourceName": "Cam", "sceneName": "Main", "action": "nope"})",
       "OBS client not connected", "Unknown action 'nope'. Supported actions: Show, Hide, Toggle"},
      {"obs-virtual-cam-control-action", R"({})", "OBS client not available",
       "Failed to execute virtual camera action 'toggle': Not connected to OBS"},
      {"obs-screenshot-capture-action", R"({"sourceName": "Cam"})", "OBS client not connected",
       "Failed to get sources from OBS: Not connected to OBS"},
  };
  Json nodes = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    nodes.push_back(labelled_node("n" + std::to_string(i), cases[i].type, cases[i].data));
  start(Json::array({instance("i", true, nodes)}));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(run("n" + std::to_string(i)), cases[i].without_client) << cases[i].type;
  FakeObsServer obs;
  connect(obs);
  ASSERT_TRUE(app().invoke("disconnect_obs_websocket"));
  // An unchanged request count after disconnecting shows that no node sent anything.
  const auto sent = obs.requests().size();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(run("n" + std::to_string(i)), cases[i].without_connection) << cases[i].type;
  EXPECT_EQ(obs.requests().size(), sent);
}

// Two actions at once (the targets of one node's edges) waiting on a silent OBS: a stop answers
// without waiting for them and ends each with the closed text (the screenshot's own wait is 30 s,
// longer than the stop command may take here).
TEST_F(ObsActionNodesTest, AStopEndsTheActionsWaitingForOBS) {
  FakeObsServer obs;
  // Silent replies are never answered, so both actions stay waiting.
  for (const char* type : {"SetCurrentProgramScene", "SaveSourceScreenshot"})
    obs.on_request(type, [](const Json&) { return Reply{.silent = true}; });
  // The two edges out of "go" start both actions at the same time.
  start(Json::array({instance(
      "i", true,
      Json::array({node("go", "test-continue"),
                   labelled_node("switch", "obs-scene-switch-action", R"({"sceneName": "Main"})"),
                   labelled_node("shot", "obs-screenshot-capture-action",
                                 R"({"sourceName": "Cam", "saveDirectory": "/nonexistent/shots"})")}),
      Json::array({edge("e1", "go", "switch"), edge("e2", "go", "shot")}))}));
  connect(obs);
  // Captures log lines so that node_outcome can read each node's final text.
  kelvane::testing::LogCapture lines;
  ASSERT_TRUE(testing::trigger_node(app(), "go"));
  // Both requests must have reached OBS, so both actions are waiting when the stop comes.
  ASSERT_TRUE(eventually([&] {
    return obs.requests_of("SetCurrentProgramScene").size() == 1 && obs.requests_of("SaveSourceScreenshot").size() == 1;
  }));
  // The stop has to return within the 3 s command wait, which is less than the screenshot's 30 s.
  ASSERT_TRUE(app().invoke("stop_obs_connection"));
  EXPECT_EQ(testing::node_outcome(lines, "switch"),
            "Failed to switch to scene 'Main': Request error: Failed to switch scene: connection closed");
  EXPECT_EQ(testing::node_outcome(lines, "shot"),
            "Failed to capture OBS screenshot: Request error: Failed to save screenshot to OBS directory: connection "
            "closed");
  // An action that ended with an error is not reported as triggered.
  EXPECT_EQ(triggered("switch") + triggered("shot"), 0u);
}

// A success is announced once, by the node (the engine does not light it again); success or failure, the
// edges are followed.
TEST_F(ObsActionNodesTest, OutcomesFollowTheEdges) {
  FakeObsServer obs;
  stock_node_world(obs);
  start(Json::array({instance("i", true,
                              Json::array({labelled_node("ok", "obs-scene-switch-action", R"({"sceneName": "Main"})"),
                                           labelled_node("bad", "obs-scene-switch-action", R"({"sceneName": "Nope"})"),
                                           node("after-ok", "test-continue"), node("after-bad", "test-continue")}),
                              Json::array({edge("e1", "ok", "after-ok"), edge("e2", "bad", "after-bad")}))}));
  connect(obs);
  // Success answers "" and lights the node exactly once. The engine adds no second trigger.
  EXPECT_EQ(run("ok"), "");
  EXPECT_EQ(triggered("ok"), 1u);
  // The node's own log lines, including the OBS client's scene line.
  for (const char* line : {"[ObsSceneSwitchActionNode] Switching to scene: Main (UUID: Not specified)", "[OBS] Scene: Main",
                           "[ObsSceneSwitchActionNode] Successfully switched to scene: Main",
                           "  Scene switch action completed successfully"})
    EXPECT_TRUE(printed(line)) << line;
  // Only the failure text matters here, not its wording.
  EXPECT_NE(run("bad"), "");
  // Both followers run once: the edges are followed whether the action succeeds or fails.
  EXPECT_TRUE(eventually([&] { return rec->count("after-ok") == 1 && rec->count("after-bad") == 1; }));
}

// OBS's waits are longer than the test: an action can end only by OBS's answer or by the engine.
class SlowObsActionNodesTest : public ObsActionNodesTest {
 protected:
  // The later two waits are 30 minutes, so within the test a request ends only through OBS's
  // answer or the engine.
  Timeouts waits() const override { return {std::chrono::seconds(3), std::chrono::minutes(30), std::chrono::minutes(30)}; }
  // OBS's answer to a request it kept waiting.
  static void answer(FakeObsServer& obs, const Json& request) {
    // Sends an obs-websocket RequestResponse (op 7). Echoing requestType and requestId lets the
    // client match it to the waiting request, and code 100 marks success.
    obs.push_message({{"op", 7},
                      {"d",
                       {{"requestType", request["requestType"]},
                        {"requestId", request["requestId"]},
                        {"requestStatus", {{"result", true}, {"code", 100}}}}}});
  }
};

// A scene switch and five actions are started one after the other through the engine's event channel,
// as a trigger starts its successors there, and OBS keeps the switch waiting: the five run meanwhile,
// and so does a later event; what follows the switch runs once OBS answers. A deactivation still ends
// a switch that waits, and OBS's late answer then starts nothing.
TEST_F(SlowObsActionNodesTest, AnOBSActionWaitsAloneWhileTheEventsAfterItRun) {
  FakeObsServer obs;
  obs.on_request("SetCurrentProgramScene", [](const Json&) { return Reply{.silent = true}; });
  Json nodes = Json::array({labelled_node("switch", "obs-scene-switch-action", R"({"sceneName": "Main"})"),
                            node("after", "test-continue"), node("later", "test-continue")});
  // Five independent nodes, triggered while the switch waits.
  const std::vector<std::string> beside = {"b1", "b2", "b3", "b4", "b5"};
  for (const auto& id : beside) nodes.push_back(node(id, "test-continue"));
  // Only the switch has an edge, to "after", so "after" runs only when the switch completes.
  start(Json::array({instance("i", true, nodes, Json::array({edge("to-after", "switch", "after")}))}));
  connect(obs);
  auto switches = [&] { return obs.requests_of("SetCurrentProgramScene"); };

  // The switch is started first, and the five must not queue behind it.
  ASSERT_TRUE(testing::trigger_node(app(), "switch"));
  for (const auto& id : beside) ASSERT_TRUE(testing::trigger_node(app(), id));
  ASSERT_TRUE(eventually([&] { return switches().size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    return std::all_of(beside.begin(), beside.end(), [&](const auto& id) { return rec->count(id) == 1; });
  }));
  // An event started later still runs while the switch waits.
  ASSERT_TRUE(testing::trigger_node(app(), "later"));
  ASSERT_TRUE(eventually([&] { return rec->count("later") == 1; }));
  // Without OBS's answer, the switch's successor has not run.
  EXPECT_EQ(rec->count("after"), 0u);

  // Answering the first switch request releases "after", and the switch is lit once.
  answer(obs, switches()[0]);
  ASSERT_TRUE(eventually([&] { return rec->count("after") == 1; }));
  EXPECT_EQ(triggered("switch"), 1u);

  // Keeps the processor handle, so that after deactivation its pending work can still be awaited
  // through settle().
  auto p = processor();
  ASSERT_TRUE(testing::trigger_node(app(), "switch"));
  ASSERT_TRUE(eventually([&] { return switches().size() == 2; }));
  // Deactivates while the second switch request is unanswered. The answer on the next line arrives
  // after that.
  ASSERT_TRUE(app().invoke("deactivate_graph"));
  answer(obs, switches()[1]);
  // A later answer on the same connection comes after that one: by then it has been read.
  (void)app().invoke("get_obs_scenes");
  // Lets the processor finish anything still pending before the counts are read.
  rt::block_on(p->settle());
  // The counts are unchanged: the late answer neither ran "after" nor lit the switch again.
  EXPECT_EQ(rec->count("after"), 1u);
  EXPECT_EQ(triggered("switch"), 1u);
}

}  // namespace
}  // namespace kelvane::obs
