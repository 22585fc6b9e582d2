// The OBS request commands against the fake server: what each sends, answers and prints, and how the
// failures nest.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "obs_fixture.h"
#include "support/fake_clock.h"
#include "working_directory.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;
using Reply = FakeObsServer::Reply;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// One row of the command table: the command name, arguments it accepts, and the single line it
// prints before it looks for the client, or null when it prints nothing first.
struct CommandCase {
  const char* name;
  Json args;
  const char* first_line;
};

// Every request command with arguments it accepts and the line it prints before taking the client.
const std::vector<CommandCase>& request_commands() {
  // A function-local static, built once and returned by reference, so each test walks the same
  // rows in the same order. Both listing commands have a null first line because they print
  // nothing before they take the client.
  static const std::vector<CommandCase> cases = {
      {"get_obs_scenes", Json::object(), nullptr},
      {"get_obs_sources", Json::object(), nullptr},
      {"get_obs_input_list", Json::object(), "[OBS Command] Getting input list (kind: None)"},
      {"switch_obs_scene", {{"sceneName", "Main"}}, "[OBS Command] Switching to scene: Main"},
      {"set_obs_input_mute", {{"inputName", "Mic"}, {"muted", true}}, "[OBS Command] Setting Mic mute state to true"},
      {"set_obs_source_visibility",
       {{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", false}},
       "[OBS Command] Setting Cam visibility to false in scene Main"},
      {"start_obs_streaming", Json::object(), "[OBS Command] Starting streaming"},
      {"stop_obs_streaming", Json::object(), "[OBS Command] Stopping streaming"},
      {"start_obs_recording", Json::object(), "[OBS Command] Starting recording"},
      {"stop_obs_recording", Json::object(), "[OBS Command] Stopping recording"},
      {"start_obs_virtual_cam", Json::object(), "[OBS Command] Starting virtual camera"},
      {"stop_obs_virtual_cam", Json::object(), "[OBS Command] Stopping virtual camera"},
      {"toggle_obs_virtual_cam", Json::object(), "[OBS Command] Toggling virtual camera"},
      {"get_obs_virtual_cam_status", Json::object(), "[OBS Command] Getting virtual camera status"},
      {"capture_obs_screenshot_source", {{"sourceName", "Cam"}}, "[OBS Command] Capturing screenshot of source: Cam"},
      {"capture_obs_screenshot_source_to_directory",
       {{"sourceName", "Cam"}, {"directory", "/tmp/shots"}},
       "[OBS Command] Capturing screenshot of source 'Cam' to: /tmp/shots"},
      {"capture_obs_screenshot_output", Json::object(), "[OBS Command] Capturing screenshot of current output"},
      {"capture_obs_screenshot_output_to_directory",
       {{"directory", "/tmp/shots"}},
       "[OBS Command] Capturing screenshot of current output to: /tmp/shots"},
  };
  return cases;
}

// A fake with scenes A, B, C (B on program) and four inputs, two of them audio captures.
void stock_listings(FakeObsServer& obs) {
  obs.on_request("GetSceneList", [](const Json&) {
    // B is the program scene, so in the listing only B may come back with is_current set. No scene
    // carries a uuid, so each one must read as "".
    return Reply{true, 100,
                 {{"currentProgramSceneName", "B"},
                  {"scenes", {{{"sceneName", "A"}, {"sceneIndex", 2}}, {{"sceneName", "B"}, {"sceneIndex", 1}},
                              {{"sceneName", "C"}, {"sceneIndex", 0}}}}}};
  });
  // The fake filters as OBS does: with an inputKind in the request it returns only inputs of
  // exactly that kind, and without one it returns all four.
  obs.on_request("GetInputList", [](const Json& d) {
    // Two audio captures (one with a uuid, one without and with its kind in upper case), a camera,
    // and a media source whose versioned and unversioned kinds differ. The differing kinds show
    // which reply field feeds which output key.
    Json all = {
        {{"inputName", "Mic/Aux"}, {"inputKind", "wasapi_input_capture"}, {"unversionedInputKind", "wasapi_input_capture"},
         {"inputUuid", "2B6B3D1E-95C4-4A53-8A4E-6F6A2C1D0E9F"}},
        {{"inputName", "Desktop Audio"}, {"inputKind", "WASAPI_OUTPUT_CAPTURE"}, {"unversionedInputKind", "WASAPI_OUTPUT_CAPTURE"}},
        {{"inputName", "Camera"}, {"inputKind", "dshow_input"}, {"unversionedInputKind", "dshow_input"}},
        {{"inputName", "Clip"}, {"inputKind", "ffmpeg_source_v2"}, {"unversionedInputKind", "ffmpeg_source"}},
    };
    Json inputs = Json::array();
    for (const auto& i : all)
      if (!d.contains("inputKind") || d["inputKind"] == i["inputKind"]) inputs.push_back(i);
    return Reply{true, 100, {{"inputs", inputs}}};
  });
}

// Each case runs in a working directory of its own: the default screenshot folder lands there.
class RequestCommandsTest : public ObsTest {
 protected:
  // The base SetUp runs first so the commands are registered. The scratch directory then becomes
  // the working directory, and relative screenshot folders resolve inside it.
  void SetUp() override {
    ObsTest::SetUp();
    scratch_.emplace("kelvane-obs-requests");
    work_ = scratch_->path();
  }
  // Undoes SetUp in reverse order: the scratch directory goes first, then the base fixture empties
  // the client slot and waits for the listeners to end.
  void TearDown() override {
    scratch_.reset();
    ObsTest::TearDown();
  }
  // An ASSERT inside a void helper only returns from the helper, so after a failed connect the
  // calling test keeps running.
  void connect(FakeObsServer& obs) { ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port()))); }

  // Kept in an optional so it is made after the base SetUp and ended before the base TearDown, not
  // together with the fixture.
  std::optional<testing::ScratchWorkingDirectory> scratch_;
  fs::path work_;
};

// Two phases with two different texts: first no client exists at all, then a client exists but its
// connection was disconnected.
TEST_F(RequestCommandsTest, WithoutAClientOrAConnectionNothingIsSent) {
  for (const auto& c : request_commands()) {
    kelvane::testing::LogCapture lines;
    auto r = app.invoke(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    // With no client at all every command fails with this text after printing at most its first
    // line, so that line is printed before the client is checked.
    EXPECT_EQ(r.error(), "OBS client not connected") << c.name;
    EXPECT_EQ(lines.out(), c.first_line ? std::vector<std::string>{c.first_line} : std::vector<std::string>{})
        << c.name;
  }
  FakeObsServer obs;
  connect(obs);
  ASSERT_TRUE(app.invoke("disconnect_obs_websocket"));
  // Counts the requests the connect already sent, so the second phase can show it added none.
  const auto sent = obs.requests().size();
  for (const auto& c : request_commands()) {
    auto r = app.invoke(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    // Once disconnected, the client is still there but has no connection, and the text is the
    // NotConnected display text.
    EXPECT_EQ(r.error(), "Not connected to OBS") << c.name;
  }
  EXPECT_EQ(obs.requests().size(), sent);
}

TEST_F(RequestCommandsTest, ListingsMarkTheProgramSceneAndSortInputs) {
  FakeObsServer obs;
  stock_listings(obs);
  connect(obs);
  // The scene order A, B, C comes back unchanged, and every scene reads as not a group.
  Json scenes = read(app.invoke("get_obs_scenes"));
  EXPECT_EQ(scenes, (Json{{{"name", "A"}, {"uuid", ""}, {"is_group", false}, {"is_current", false}},
                          {{"name", "B"}, {"uuid", ""}, {"is_group", false}, {"is_current", true}},
                          {{"name", "C"}, {"uuid", ""}, {"is_group", false}, {"is_current", false}}}));

  // Only Camera and Clip remain, because both audio captures are dropped, even the one whose kind
  // is in upper case. For Clip, kind comes from inputKind, while type_id and unversioned_type_id
  // come from unversionedInputKind.
  Json sources = read(app.invoke("get_obs_sources"));
  EXPECT_EQ(sources, (Json{{{"name", "Camera"}, {"uuid", ""}, {"kind", "dshow_input"}, {"type_id", "dshow_input"},
                            {"unversioned_type_id", "dshow_input"}},
                           {{"name", "Clip"}, {"uuid", ""}, {"kind", "ffmpeg_source_v2"}, {"type_id", "ffmpeg_source"},
                            {"unversioned_type_id", "ffmpeg_source"}}}));
  EXPECT_TRUE(logs.contains("[OBS] Filtered 2 visual sources (excluded audio-only inputs)"));

  // Audio mode filters here; a missing uuid (obs-websocket 5.1) reads as "".
  auto audio = app.invoke("get_obs_input_list", {{"inputKind", "audio_only"}});
  ASSERT_TRUE(audio) << audio.error();
  // Compared as dumped text, so the key order and the lower-cased uuid of Mic/Aux both count. The
  // capture without a uuid reads as "".
  EXPECT_EQ(audio->dump(),
            R"([{"kind":"wasapi_input_capture","name":"Mic/Aux","unversioned_kind":"wasapi_input_capture","uuid":"2b6b3d1e-95c4-4a53-8a4e-6f6a2c1d0e9f"},)"
            R"({"kind":"WASAPI_OUTPUT_CAPTURE","name":"Desktop Audio","unversioned_kind":"WASAPI_OUTPUT_CAPTURE","uuid":""}])");
  EXPECT_TRUE(logs.contains("[OBS Command] Getting input list (kind: Some(\"audio_only\"))"));
  // With 4 retrieved and 2 returned, the whole list was fetched and the audio filter ran in the
  // application.
  EXPECT_TRUE(logs.contains("[OBS] Retrieved 4 inputs"));
  EXPECT_TRUE(logs.contains("[OBS] Returning 2 inputs (audio_only: true)"));
  // In audio mode no inputKind is sent to OBS.
  EXPECT_FALSE(obs.requests_of("GetInputList").back()["requestData"].contains("inputKind"));

  // Any other word is a kind for OBS, the same word in other letter case too.
  EXPECT_EQ(read(app.invoke("get_obs_input_list", {{"inputKind", "Audio_Only"}})), Json::array());
  // The word goes to OBS unchanged, and the fake knows no such kind, so the answer is an empty
  // list.
  EXPECT_EQ(obs.requests_of("GetInputList").back()["requestData"]["inputKind"], "Audio_Only");
  // A null inputKind counts as no kind, so all four inputs come back.
  EXPECT_EQ(read(app.invoke("get_obs_input_list", {{"inputKind", nullptr}})).size(), 4u);
}

TEST_F(RequestCommandsTest, UnreadableOrRefusedListingsNestTheirTexts) {
  FakeObsServer obs;
  // The scene list answers as a success but without sceneName, while the input list is refused
  // with 207, which the texts below show as NotReady.
  obs.on_request("GetSceneList", [](const Json&) { return Reply{true, 100, {{"scenes", {{{"sceneIndex", 0}}}}}}; });
  obs.on_request("GetInputList", [](const Json&) { return Reply{false, 207}; });
  connect(obs);
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"get_obs_scenes", "Request error: Failed to get scenes: invalid response: missing `sceneName`"},
      {"get_obs_sources", "Request error: Failed to get sources: API error: NotReady"},
      {"get_obs_input_list", "Request error: Failed to get input list: API error: NotReady"},
  };
  // Each failure is wrapped as "Request error: Failed to …:" followed by the inner reason.
  // get_obs_sources fails with the input-list refusal, because GetInputList is the only request
  // refused here.
  for (const auto& c : cases) EXPECT_EQ(app.invoke(c.command).error(), c.error) << c.command;
}

TEST_F(RequestCommandsTest, ControlsSendByNameAndNestRefusals) {
  FakeObsServer obs;
  // A default Reply answers as a success without data, and each control then returns null.
  for (const char* type : {"SetCurrentProgramScene", "SetInputMute", "SetSceneItemEnabled"})
    obs.on_request(type, [](const Json&) { return Reply{}; });
  // Only scene Main with source Cam resolves, to item id 7. Anything else is refused with 600,
  // which reads as ResourceNotFound.
  obs.on_request("GetSceneItemId", [](const Json& d) {
    if (d["sceneName"] == "Main" && d["sourceName"] == "Cam") return Reply{true, 100, {{"sceneItemId", 7}}};
    return Reply{false, 600};
  });
  connect(obs);

  EXPECT_EQ(read(app.invoke("switch_obs_scene", {{"sceneName", "Main"}})), Json(nullptr));
  EXPECT_EQ(obs.requests_of("SetCurrentProgramScene").back()["requestData"], (Json{{"sceneName", "Main"}}));
  EXPECT_TRUE(logs.contains("[OBS] Scene: Main"));
  EXPECT_EQ(read(app.invoke("set_obs_input_mute", {{"inputName", "Mic"}, {"muted", false}})), Json(nullptr));
  EXPECT_EQ(obs.requests_of("SetInputMute").back()["requestData"], (Json{{"inputName", "Mic"}, {"inputMuted", false}}));
  EXPECT_TRUE(logs.contains("[OBS] Mic unmuted"));
  // Visibility takes two requests: first the item id is looked up by scene and source name, then
  // the item is enabled by that id.
  EXPECT_EQ(read(app.invoke("set_obs_source_visibility", {{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", true}})),
            Json(nullptr));
  EXPECT_EQ(obs.requests_of("SetSceneItemEnabled").back()["requestData"],
            (Json{{"sceneName", "Main"}, {"sceneItemId", 7}, {"sceneItemEnabled", true}}));
  EXPECT_TRUE(logs.contains("[OBS] Set source 'Cam' visibility to true in scene 'Main'"));

  // A source that is not in the scene: the item is never set.
  auto missing = app.invoke("set_obs_source_visibility", {{"sceneName", "Other"}, {"sourceName", "Cam"}, {"visible", true}});
  EXPECT_EQ(missing.error(), "Request error: Failed to find source 'Cam' in scene 'Other': API error: ResourceNotFound");
  // Still only one SetSceneItemEnabled, because the failed lookup stops before the second request
  // goes out.
  EXPECT_EQ(obs.requests_of("SetSceneItemEnabled").size(), 1u);

  // A later registration replaces the earlier handler for every request after it.
  obs.on_request("SetCurrentProgramScene", [](const Json&) { return Reply{false, 600}; });
  EXPECT_EQ(app.invoke("switch_obs_scene", {{"sceneName", "Nope"}}).error(),
            "Request error: Failed to switch scene: API error: ResourceNotFound");
  obs.on_request("SetSceneItemEnabled", [](const Json&) { return Reply{false, 702}; });
  EXPECT_EQ(app.invoke("set_obs_source_visibility", {{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", true}}).error(),
            "Request error: Failed to set visibility of source 'Cam' in scene 'Main': API error: RequestProcessingFailed");
}

// The fake keeps the stream and the virtual camera as OBS does, so a start is refused while running.
TEST_F(RequestCommandsTest, OutputsChangeStateAndOBSRefusalsComeBack) {
  // No handlers are registered, so the fake's own stream and virtual-camera state answers every
  // request.
  FakeObsServer obs;
  connect(obs);
  struct Case {
    const char* command;
    Json answer;        // or the error text
    bool streaming;     // afterwards
    bool virtual_cam;
  } cases[] = {
      {"start_obs_streaming", nullptr, true, false},
      {"start_obs_streaming", "Request error: Failed to start streaming: API error: OutputRunning", true, false},
      {"stop_obs_streaming", nullptr, false, false},
      {"stop_obs_streaming", "Request error: Failed to stop streaming: API error: OutputNotRunning", false, false},
      {"get_obs_virtual_cam_status", false, false, false},
      {"start_obs_virtual_cam", nullptr, false, true},
      {"get_obs_virtual_cam_status", true, false, true},
      {"start_obs_virtual_cam", "Request error: Failed to start virtual camera: API error: OutputRunning", false, true},
      {"toggle_obs_virtual_cam", nullptr, false, false},
      {"stop_obs_virtual_cam", "Request error: Failed to stop virtual camera: API error: OutputNotRunning", false, false},
      {"toggle_obs_virtual_cam", nullptr, false, true},
      {"stop_obs_virtual_cam", nullptr, false, false},
  };
  // A string answer means the command must fail with exactly that text. Any other answer is the
  // expected read form of a success.
  for (const auto& c : cases) {
    auto r = app.invoke(c.command);
    if (c.answer.is_string())
      EXPECT_EQ(r.error(), c.answer.get<std::string>()) << c.command;
    else
      EXPECT_EQ(read(r), c.answer) << c.command;
    // State is checked after every step, so a refused start or stop must leave the stream and
    // camera as they were.
    EXPECT_EQ(obs.streaming(), c.streaming) << c.command;
    EXPECT_EQ(obs.virtual_cam_active(), c.virtual_cam) << c.command;
  }
  EXPECT_TRUE(logs.contains("[OBS] Streaming started"));
  EXPECT_TRUE(logs.contains("[OBS] Virtual camera status: true"));
  EXPECT_TRUE(logs.contains("[OBS] Virtual camera toggled"));
}

// Every handler succeeds with no data. Starting a recording needs no field, but stopping it needs
// outputPath, and the virtual-camera toggle and status both need outputActive.
TEST_F(RequestCommandsTest, OutputAnswersMissingTheirFieldFailOnlyWhereOBSDocumentsIt) {
  FakeObsServer obs;
  for (const char* type : {"StartRecord", "StopRecord", "ToggleVirtualCam", "GetVirtualCamStatus", "ToggleRecordPause"})
    obs.on_request(type, [](const Json&) { return Reply{}; });
  connect(obs);
  EXPECT_EQ(read(app.invoke("start_obs_recording")), Json(nullptr));
  EXPECT_EQ(app.invoke("stop_obs_recording").error(),
            "Request error: Failed to stop recording: invalid response: missing `outputPath`");
  EXPECT_EQ(app.invoke("toggle_obs_virtual_cam").error(),
            "Request error: Failed to toggle virtual camera: invalid response: missing `outputActive`");
  EXPECT_EQ(app.invoke("get_obs_virtual_cam_status").error(),
            "Request error: Failed to get virtual camera status: invalid response: missing `outputActive`");
  // Once outputPath is present, stop succeeds with null, and the path itself is never printed.
  obs.on_request("StopRecord", [](const Json&) { return Reply{true, 100, {{"outputPath", "/rec/a.mkv"}}}; });
  EXPECT_EQ(read(app.invoke("stop_obs_recording")), Json(nullptr));
  EXPECT_FALSE(logs.contains("/rec/a.mkv"));
}

// A request OBS never answers ends with its time-out, and the client is free for a connect at once.
TEST_F(RequestCommandsTest, AnUnansweredRequestTimesOutAndReleasesTheClient) {
  FakeObsServer obs;
  // Silent replies are never answered, so only a request time-out can end these calls.
  obs.on_request("StartStream", [](const Json&) { return Reply{.silent = true}; });
  obs.on_request("SaveSourceScreenshot", [](const Json&) { return Reply{.silent = true}; });
  // A page whose commands were registered with short request waits; the handshake keeps the fixture's.
  kelvane::testing::FakeApp quick;
  register_commands(quick.commands, {.timeouts = {std::chrono::seconds(3), std::chrono::milliseconds(200),
                                                  std::chrono::milliseconds(300)}});
  // The connect goes to the separate application, so its time-outs do not touch the fixture's
  // commands.
  ASSERT_TRUE(quick.invoke("connect_obs_websocket", connect_args(obs.port())));
  // The time-out text names the OBS request type, not the command.
  EXPECT_EQ(quick.invoke("start_obs_streaming").error(),
            "Request error: Failed to start streaming: request StartStream timed out");
  EXPECT_EQ(quick.invoke("capture_obs_screenshot_source_to_directory", {{"sourceName", "Cam"}, {"directory", "/tmp"}}).error(),
            "Request error: Failed to save screenshot to OBS directory: request SaveSourceScreenshot timed out");
  // The fixture's application connects at once to the same server, so the timed-out requests left
  // the shared client free.
  EXPECT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  // The quick page's listener ends with its connection before that page goes.
  EXPECT_TRUE(eventually([] { return running_listeners() == 1; }));
}

TEST_F(RequestCommandsTest, AVersionThatIsNotSemverIsShownAsOBSWroteIt) {
  FakeObsServer obs(FakeObsServer::Options{.obs_version = "30.1"});
  // "30.1" has only two parts, so it is no semver and its raw text is shown as the version.
  EXPECT_EQ(read(app.invoke("connect_obs_websocket", connect_args(obs.port())))["obs_version"], "30.1");
}

// OBS answers nothing at all, and the waits are longer than the test: a request can only end
// because the connection it went out on was closed.
class SilentObsTest : public ObsTest {
 protected:
  OBSOptions options() override {
    // The short first wait lets connects finish, and the 60-second request waits keep a time-out
    // from ever deciding these tests.
    return {.timeouts = {std::chrono::seconds(3), std::chrono::seconds(60), std::chrono::seconds(60)}};
  }
};

// Four requests of different shapes wait on a silent OBS; each way of ending the connection answers
// while they wait, and ends every one of them with the closed text rather than its time-out.
TEST_F(SilentObsTest, EndingTheConnectionEndsTheRequestsInFlightAtOnce) {
  struct InFlight {
    const char* command;
    Json args;
    const char* error;
  };
  // Four shapes: a listing, a plain control, the first step of the two-step visibility change, and
  // a screenshot to a folder. Each text names the step that was waiting, for example the item
  // lookup for visibility.
  const std::vector<InFlight> requests = {
      {"get_obs_scenes", Json::object(), "Request error: Failed to get scenes: connection closed"},
      {"switch_obs_scene", {{"sceneName", "Main"}}, "Request error: Failed to switch scene: connection closed"},
      {"set_obs_source_visibility",
       {{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", true}},
       "Request error: Failed to find source 'Cam' in scene 'Main': connection closed"},
      {"capture_obs_screenshot_source_to_directory",
       {{"sourceName", "Cam"}, {"directory", "/nonexistent/shots"}},
       "Request error: Failed to save screenshot to OBS directory: connection closed"},
  };
  struct Ending {
    const char* command;
    bool reconnects;  // a new connect replaces the connection rather than ending it
  };
  // Three ways to end: two drop the connection, and a reconnect replaces it.
  for (const Ending ending : {Ending{"disconnect_obs_websocket", false}, Ending{"stop_obs_connection", false},
                              Ending{"connect_obs_websocket", true}}) {
    SCOPED_TRACE(ending.command);
    FakeObsServer obs;
    for (const char* type : {"GetSceneList", "SetCurrentProgramScene", "GetSceneItemId", "SaveSourceScreenshot"})
      obs.on_request(type, [](const Json&) { return Reply{.silent = true}; });
    ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
    const auto before = obs.requests().size();
    std::vector<std::future<CommandResult>> answers;
    // dispatch returns without waiting, so all four requests are outstanding together.
    for (const auto& r : requests) answers.push_back(dispatch(r.command, r.args));
    // Waits until the fake has received all four, so every request is truly in flight when the
    // connection ends.
    ASSERT_TRUE(eventually([&] { return obs.requests().size() == before + requests.size(); }));

    // Only the reconnect takes connect arguments; the other endings take none.
    auto ended = app.invoke(ending.command, ending.reconnects ? connect_args(obs.port()) : Json::object());
    ASSERT_TRUE(ended) << ended.error();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto r = answers[i].get();
      ASSERT_FALSE(r) << requests[i].command;
      EXPECT_EQ(r.error(), requests[i].error);
    }
    // ping reads true only after a reconnect, since the other two endings leave no connection.
    EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(ending.reconnects));
    // Nothing of the ended requests went out again.
    EXPECT_EQ(obs.requests().size(), before + requests.size() + (ending.reconnects ? 1 : 0));
    // Emptied inside the loop so each ending starts with no client, and its listener is gone
    // before this round's fake server is destroyed.
    rt::block_on(reset_obs_client_for_test());
    ASSERT_TRUE(eventually([] { return running_listeners() == 0; }));
  }
}

// A request taken after the disconnect finds no connection and sends nothing; one on a new
// connection is answered there.
TEST_F(SilentObsTest, ARequestAfterTheDisconnectFindsNoConnection) {
  FakeObsServer obs;
  obs.on_request("SetCurrentProgramScene", [](const Json&) { return Reply{.silent = true}; });
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  auto waiting = dispatch("switch_obs_scene", {{"sceneName", "A"}});
  ASSERT_TRUE(eventually([&] { return obs.requests_of("SetCurrentProgramScene").size() == 1; }));
  // Stopping the connection answers the waiting request at once with the closed text rather than
  // its 60-second time-out.
  ASSERT_TRUE(app.invoke("stop_obs_connection"));
  EXPECT_EQ(waiting.get().error(), "Request error: Failed to switch scene: connection closed");
  // Once stopped, a new request is refused before sending, so the fake still holds only the first
  // one.
  EXPECT_EQ(app.invoke("switch_obs_scene", {{"sceneName", "B"}}).error(), "Not connected to OBS");
  EXPECT_EQ(obs.requests_of("SetCurrentProgramScene").size(), 1u);
  obs.on_request("SetCurrentProgramScene", [](const Json&) { return Reply{}; });
  // A fresh connect to the same fake with a succeeding handler serves the next request.
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  EXPECT_TRUE(app.invoke("switch_obs_scene", {{"sceneName", "C"}}));
}

class ScreenshotCommandsTest : public RequestCommandsTest {
 protected:
  void SetUp() override {
    // The fake clock is pinned to a fixed instant, so every file name in these tests carries the
    // same timestamp part that the expected paths spell out.
    RequestCommandsTest::SetUp();
    // 2025-03-14 09:15:02.250 UTC
    clock_.emplace(std::chrono::system_clock::time_point(std::chrono::milliseconds(1741943702250)));
  }
  void TearDown() override {
    clock_.reset();
    RequestCommandsTest::TearDown();
  }
  // The paths OBS was asked to write, each written as OBS would.
  std::vector<std::string> paths(FakeObsServer& obs) {
    std::vector<std::string> out;
    // Each path is read from the imageFilePath the command sent, in sending order.
    for (const auto& r : obs.requests_of("SaveSourceScreenshot")) out.push_back(r["requestData"]["imageFilePath"]);
    return out;
  }
  // Makes the fake really write each file, so the next capture in the same second finds its name
  // already taken.
  static void writes_files(FakeObsServer& obs) {
    obs.on_request("SaveSourceScreenshot", [](const Json& d) {
      std::ofstream(d["imageFilePath"].get<std::string>()) << "png";
      return Reply{};
    });
  }

  std::optional<kelvane::testing::FakeClockScope> clock_;
};

TEST_F(ScreenshotCommandsTest, NamesFollowTheSourceAndTheSecondNeverOverwrites) {
  FakeObsServer obs;
  writes_files(obs);
  obs.on_request("GetCurrentProgramScene", [](const Json&) {
    return Reply{true, 100, {{"currentProgramSceneName", "Live Scene"}}};
  });
  connect(obs);
  // The default folder sits under the working directory, which is the scratch directory.
  const std::string shots = (work_ / "obs_screenshots").string();
  // Three captures in the same second: the first takes the plain name, and the next two get _2 and
  // _3 because the earlier files exist.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(read(app.invoke("capture_obs_screenshot_source", {{"sourceName", "Game Capture/Main\\x:*"}})), Json(nullptr));
  ASSERT_TRUE(app.invoke("capture_obs_screenshot_output"));
  ASSERT_TRUE(app.invoke("capture_obs_screenshot_output_to_directory", {{"directory", "rel/dir/"}}));
  // Spaces, slashes and backslashes in the source name become underscores, while ":" and "*" stay.
  // Output captures take the program scene's name. The relative "rel/dir/" becomes absolute under
  // the working directory, without its trailing slash.
  EXPECT_THAT(paths(obs), ElementsAre(shots + "/screenshot_Game_Capture_Main_x:*_20250314_091502.png",
                                      shots + "/screenshot_Game_Capture_Main_x:*_20250314_091502_2.png",
                                      shots + "/screenshot_Game_Capture_Main_x:*_20250314_091502_3.png",
                                      shots + "/screenshot_Live_Scene_20250314_091502.png",
                                      (work_ / "rel/dir").string() + "/screenshot_Live_Scene_20250314_091502.png"));
  auto first = obs.requests_of("SaveSourceScreenshot")[0]["requestData"];
  // The source name goes to OBS unchanged; only the file name is cleaned, and the image format is
  // always png here.
  EXPECT_EQ(first, (Json{{"sourceName", "Game Capture/Main\\x:*"}, {"imageFormat", "png"}, {"imageFilePath", paths(obs)[0]}}));
  EXPECT_TRUE(logs.contains("[OBS] Saving screenshot: Game Capture/Main\\x:* -> " + paths(obs)[0]));
  EXPECT_TRUE(logs.contains("[OBS] Screenshot saved successfully: " + paths(obs)[0]));
  EXPECT_TRUE(logs.contains("[OBS] Using screenshots directory: " + shots));
  // The commands created the default folder themselves.
  EXPECT_TRUE(fs::is_directory(shots));
}

TEST_F(ScreenshotCommandsTest, AnEmptyFolderIsRefusedAndRefusalsNest) {
  FakeObsServer obs;
  obs.on_request("SaveSourceScreenshot", [](const Json&) { return Reply{false, 702}; });
  obs.on_request("GetCurrentProgramScene", [](const Json&) { return Reply{false, 207}; });
  connect(obs);
  // An empty folder is refused in the application, so no request reaches OBS.
  EXPECT_EQ(app.invoke("capture_obs_screenshot_source_to_directory", {{"sourceName", "Cam"}, {"directory", ""}}).error(),
            "Request error: Failed to save screenshot to OBS directory: no folder given");
  EXPECT_TRUE(paths(obs).empty());
  // 702 reads as RequestProcessingFailed. The error is logged as well as returned, and /nowhere is
  // not created locally.
  EXPECT_EQ(app.invoke("capture_obs_screenshot_source_to_directory", {{"sourceName", "Cam"}, {"directory", "/nowhere"}}).error(),
            "Request error: Failed to save screenshot to OBS directory: API error: RequestProcessingFailed");
  EXPECT_TRUE(logs.contains("[OBS] Failed to save screenshot to OBS directory: API error: RequestProcessingFailed"));
  EXPECT_FALSE(fs::exists("/nowhere"));
  // The output capture fails on its program-scene lookup, and no default folder is made.
  EXPECT_EQ(app.invoke("capture_obs_screenshot_output").error(),
            "Request error: Failed to get current program scene: API error: NotReady");
  EXPECT_TRUE(logs.contains("[OBS] Failed to get current program scene: API error: NotReady"));
  EXPECT_FALSE(fs::exists(work_ / "obs_screenshots"));
}

// The source capture prepares the default folder before it looks at the connection; the output
// capture asks OBS first.
TEST_F(ScreenshotCommandsTest, WithoutAConnectionOnlyTheSourceCapturePreparesTheFolder) {
  FakeObsServer obs;
  connect(obs);
  ASSERT_TRUE(app.invoke("disconnect_obs_websocket"));
  EXPECT_EQ(app.invoke("capture_obs_screenshot_output").error(), "Not connected to OBS");
  EXPECT_FALSE(fs::exists(work_ / "obs_screenshots"));
  // The source capture fails with the same text but leaves the default folder behind.
  EXPECT_EQ(app.invoke("capture_obs_screenshot_source", {{"sourceName", "Cam"}}).error(), "Not connected to OBS");
  EXPECT_TRUE(fs::is_directory(work_ / "obs_screenshots"));
}

}  // namespace
}  // namespace kelvane::obs
