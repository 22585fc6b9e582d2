// Our client against the real OBS Studio, started under its own Xvfb display. Skipped, with the
// reason, on a machine that cannot run OBS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>

#include "common/runtime.h"
#include "graph/commands.h"
#include "graph/executor.h"
#include "graph/graph_fixture.h"
#include "obs/actions/obs_action.h"
#include "graph/slots.h"
#include "obs/commands.h"
#include "obs/node_run.h"
#include "obs/client_slot.h"
#include "obs/listener.h"
#include "obs_studio.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::obs {
namespace {

using ::testing::MatchesRegex;
using kelvane::testing::eventually;
using kelvane::testing::ObsStudio;

namespace fs = std::filesystem;

// Written into the OBS configuration by ObsStudio::start and sent with each successful connect;
// the tests also check that it never shows up in the captured logs.
constexpr const char* kPassword = "kelvane-test-pw";
// Bounds every wait on OBS in this file: each eventually poll, the timeout on the processor's
// receiver and each node run.
constexpr auto kPatience = std::chrono::seconds(15);

// A request on the client's live connection, as the OBS commands make them.
rt::Task<Result<Json>> obs_request(std::string type, Json data) {
  // A copy of the connection pointer is taken so that the client's lock is released before the
  // request is awaited; otherwise the read guard would stay held for the whole round trip to OBS.
  std::shared_ptr<Connection> connection;
  {
    // The guard lives only inside this block and is released at its closing brace.
    auto guard = co_await OBS_CLIENT().read();
    if (guard->has_value()) connection = (*guard)->connection;
  }
  // With no live connection (before a connect, after a reset, or after OBS was killed) the request
  // fails locally and never reaches OBS.
  if (!connection) co_return fail("not connected");
  co_return co_await connection->request(std::move(type), std::move(data));
}

// A blocking wrapper, so that test bodies and eventually lambdas can talk to OBS synchronously;
// requests that take no data get an empty object.
Result<Json> request(std::string type, Json data = Json::object()) {
  return rt::block_on(obs_request(std::move(type), std::move(data)));
}

// Makes the scene, or finds it from an earlier case.
void ensure_scene(const std::string& name) {
  // One OBS serves the whole suite, so a scene made by an earlier case is still there;
  // ResourceAlreadyExists therefore counts as success.
  auto created = request("CreateScene", {{"sceneName", name}});
  ASSERT_TRUE(created || created.error() == "API error: ResourceAlreadyExists") << created.error();
}

// Puts a new input of `kind` into `scene`, or finds it from an earlier case.
void ensure_input(const std::string& scene, const std::string& name, const std::string& kind) {
  // Works like ensure_scene: an input left by an earlier case is accepted, and the new item is
  // created visible.
  auto created = request("CreateInput", {{"sceneName", scene},
                                         {"inputName", name},
                                         {"inputKind", kind},
                                         {"inputSettings", Json::object()},
                                         {"sceneItemEnabled", true}});
  ASSERT_TRUE(created || created.error() == "API error: ResourceAlreadyExists") << created.error();
}

// The image's size when the file is a PNG that decodes whole.
std::optional<std::pair<unsigned, unsigned>> png_size(const fs::path& file) {
  // The simplified libpng API requires the version field to be set before begin_read, and the
  // structure must start zeroed.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  // The output format is set after the header is read, so PNG_IMAGE_SIZE sizes the buffer for four
  // bytes per pixel; a 320x180 image, for example, needs 320*180*4 = 230400 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows. Decoding every pixel makes a truncated or corrupt file
  // fail here, even when its header was readable.
  bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  // The image is freed on both the success and the failure path before the result is decided.
  png_image_free(&image);
  if (!ok) return std::nullopt;
  return std::pair{image.width, image.height};
}

// A missing file or any stat error counts as size 0, so a "size > 0" poll simply keeps waiting
// until OBS has created and written the file.
std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

// The one file in `folder`, once there is exactly one.
std::optional<fs::path> only_file(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // Returns nothing for an empty folder and also for two or more files, so a poll only succeeds
  // once a single file is present.
  if (files.size() != 1) return std::nullopt;
  return files[0];
}

// OBS is started once for the suite and shared by every case; each case gets a fresh FakeApp and
// LogCapture, a reset client and freshly registered commands.
class ObsStudioTest : public ::testing::Test {
 protected:
  // On failure studio_ stays empty and why_not_ keeps the reason, which makes every case skip with
  // that text.
  static void SetUpTestSuite() {
    if (auto started = ObsStudio::start(kPassword, why_not_)) studio_.emplace(std::move(*started));
  }
  static void TearDownTestSuite() { studio_.reset(); }

  void SetUp() override {
    if (!studio_) GTEST_SKIP() << "OBS Studio cannot run here: " << why_not_;
    // The reset drops any connection left by the previous case before this case's app registers
    // the OBS commands.
    rt::block_on(reset_obs_client_for_test());
    register_commands(app.commands);
  }
  void TearDown() override {
    (void)request("StopRecord");  // a case that failed half-way leaves no recording running for the next
    // Resetting the client ends the connection. The listener count is then awaited until it
    // reaches zero, so the next case starts without a listener still running.
    rt::block_on(reset_obs_client_for_test());
    EXPECT_TRUE(eventually([] { return running_listeners() == 0; }, kPatience));
  }

  // The password is taken as Json so that a case can send null to mean no password.
  static Json connect_args(std::uint16_t port, Json password) {
    return {{"host", "127.0.0.1"}, {"port", port}, {"password", std::move(password)}};
  }
  // Failed commands become the string "error: ..." instead of throwing, so a comparison against
  // Json(nullptr) prints the error text when it fails.
  static Json read(const CommandResult& r) { return r ? to_read_form(*r) : Json("error: " + r.error()); }
  std::vector<Json> payloads(const char* event) const {
    std::vector<Json> out;
    for (auto& e : app.emitted(event)) out.push_back(e.payload);
    return out;
  }
  // Compares whole records, so an event with an extra or differing field does not match.
  bool page_saw(const Json& record) const {
    for (const auto& p : payloads("obs-event"))
      if (p == record) return true;
    return false;
  }

  // Inline statics hold the state shared by all cases of the suite between SetUpTestSuite and
  // TearDownTestSuite.
  static inline std::optional<ObsStudio> studio_;
  static inline std::string why_not_;
  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
};

TEST_F(ObsStudioTest, ConnectReportsTheRealVersions) {
  auto r = read(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // OBS's recent output is printed so that a failed connect can be diagnosed.
  ASSERT_EQ(r["is_connected"], true) << r << "\n" << studio_->log_tail();
  EXPECT_EQ(r["last_error"], nullptr);
  // The OBS version must be three dot-separated numbers.
  EXPECT_THAT(r["obs_version"].get<std::string>(), MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  // The WebSocket version is expected in the printed form of a version structure, with major
  // version 5.
  EXPECT_THAT(r["websocket_version"].get<std::string>(),
              MatchesRegex("Version \\{ major: 5, minor: [0-9]+, patch: [0-9]+ \\}"));
  // The status query must report exactly what connect returned.
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), r);
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
  EXPECT_FALSE(logs.contains(kPassword));
}

// A scene switch requested of OBS comes back as its event, to the page and to a live processor.
TEST_F(ObsStudioTest, SceneChangeAndItemVisibilityReachTheListener) {
  // The processor is put into a managed slot before connecting, so the listener has a processor to
  // forward OBS events to.
  auto slot = std::make_shared<graph::GraphProcessorSlot>();
  app.registry.manage(slot);
  auto [processor, receiver] = graph::GraphProcessor::create(app);
  {
    auto g = slot->lock();
    ASSERT_TRUE(g);
    **g = std::make_shared<graph::GraphProcessor>(processor);
  }
  // Connecting only after the processor is installed makes sure the scene change below reaches it.
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));

  // The create may also find the scene from an earlier run of this case in the same suite.
  auto created = request("CreateScene", {{"sceneName", "Kelvane Second"}});
  ASSERT_TRUE(created || created.error() == "API error: ResourceAlreadyExists") << created.error();
  auto switched = request("SetCurrentProgramScene", {{"sceneName", "Kelvane Second"}});
  ASSERT_TRUE(switched) << switched.error();
  // The expected record carries empty uuids, and it must match the page's payload exactly.
  Json scene = {{"type", "SceneChanged"}, {"scene_name", "Kelvane Second"}, {"scene_uuid", ""}};
  ASSERT_TRUE(eventually([&] { return page_saw(scene); }, kPatience)) << studio_->log_tail();

  // The processor's channel holds the same change (other OBS events may come first).
  std::optional<graph::GraphEvent::ObsSceneChanged> seen;
  // Unrelated OBS events on the channel are read and skipped until the scene change appears.
  while (!seen) {
    auto next = rt::block_on(rt::with_timeout(receiver.recv(), kPatience));
    // The outer optional is empty on timeout and the inner one when the channel closes; both must
    // hold a value to go on.
    ASSERT_TRUE(next && *next) << "the scene change never reached the processor";
    if (auto* s = std::get_if<graph::GraphEvent::ObsSceneChanged>(&(**next).value)) seen = *s;
  }
  EXPECT_EQ(seen->scene_name, "Kelvane Second");
  EXPECT_EQ(seen->scene_uuid, "");

  // Hiding a scene item: the event carries only its id, the listener asks OBS for the source name.
  auto input = request("CreateInput", {{"sceneName", "Kelvane Second"},
                                       {"inputName", "Kelvane Colour"},
                                       {"inputKind", "color_source_v3"},
                                       {"inputSettings", Json::object()},
                                       {"sceneItemEnabled", true}});
  ASSERT_TRUE(input) << input.error();
  // The item id from this reply is what SetSceneItemEnabled needs below.
  ASSERT_TRUE(input->contains("sceneItemId"));
  auto hidden = request("SetSceneItemEnabled", {{"sceneName", "Kelvane Second"},
                                                {"sceneItemId", (*input)["sceneItemId"]},
                                                {"sceneItemEnabled", false}});
  ASSERT_TRUE(hidden) << hidden.error();
  // The expected record includes source_name, which the listener has to look up, because the event
  // itself carries only the item id.
  Json visibility = {{"type", "SourceVisibilityChanged"}, {"source_name", "Kelvane Colour"}, {"source_uuid", ""},
                     {"scene_name", "Kelvane Second"},     {"scene_uuid", ""},                {"visible", false}};
  EXPECT_TRUE(eventually([&] { return page_saw(visibility); }, kPatience)) << ::testing::PrintToString(
      payloads("obs-event"));

  // The slot is emptied so that it no longer holds this case's processor once the case ends.
  auto g = slot->lock();
  ASSERT_TRUE(g);
  **g = std::nullopt;
}

// An item inside a group: its event names the group as the scene, which only the group listing knows.
TEST_F(ObsStudioTest, ItemInsideAGroupResolvesThroughTheGroupListing) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // The group and its single child come from the scene collection that ObsStudio::start writes.
  auto items = request("GetGroupSceneItemList", {{"sceneName", "Kelvane Group"}});
  ASSERT_TRUE(items) << items.error() << "\n" << studio_->log_tail();
  // Exactly one item is expected: the colour source inside the group.
  ASSERT_EQ((*items)["sceneItems"].size(), 1u) << *items;
  auto id = (*items)["sceneItems"][0]["sceneItemId"];
  auto as_scene = request("GetSceneItemList", {{"sceneName", "Kelvane Group"}});
  // Listing the group as if it were a scene is refused with InvalidResourceType, so only the group
  // listing can resolve this item.
  ASSERT_FALSE(as_scene);
  EXPECT_EQ(as_scene.error(), "API error: InvalidResourceType");
  auto hidden = request("SetSceneItemEnabled",
                        {{"sceneName", "Kelvane Group"}, {"sceneItemId", id}, {"sceneItemEnabled", false}});
  ASSERT_TRUE(hidden) << hidden.error();
  // The event names the group as its scene, and the page record must carry the group's name.
  Json visibility = {{"type", "SourceVisibilityChanged"}, {"source_name", "Kelvane Grouped"}, {"source_uuid", ""},
                     {"scene_name", "Kelvane Group"},      {"scene_uuid", ""},                 {"visible", false}};
  EXPECT_TRUE(eventually([&] { return page_saw(visibility); }, kPatience))
      << ::testing::PrintToString(payloads("obs-event"));
}

TEST_F(ObsStudioTest, WrongOrMissingPasswordFailsWithOurText) {
  // The status keeps this inner text as last_error, while the command's error wraps it in two
  // further prefixes.
  const std::string inner = "Failed to connect to OBS: authentication failed: OBS closed the connection (code 4009)";
  // A wrong password and a missing one (null) must both end in the same 4009 close from OBS.
  for (Json password : {Json("not-the-password"), Json(nullptr)}) {
    auto r = app.invoke("connect_obs_websocket", connect_args(studio_->port(), password));
    ASSERT_FALSE(r) << password;
    EXPECT_EQ(r.error(), "Failed to connect: Connection error: " + inner) << password;
    auto s = read(app.invoke("get_obs_connection_status"));
    EXPECT_EQ(s["is_connected"], false);
    EXPECT_EQ(s["last_error"], inner);
  }
  // The failure adds a hint to the log, but the wrong password itself must not appear there.
  EXPECT_TRUE(logs.contains("[OBS] Hint: Check OBS WebSocket password settings"));
  EXPECT_FALSE(logs.contains("not-the-password"));
}

TEST_F(ObsStudioTest, ListingsShowTheScenesAndInputsOfOBS) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  ensure_scene("Kelvane Lists");
  ensure_input("Kelvane Lists", "Kelvane Lists Colour", "color_source_v3");
  // The program scene is read from OBS so the listing's is_current flags can be checked against
  // it.
  auto program = request("GetCurrentProgramScene");
  ASSERT_TRUE(program) << program.error();

  Json scenes = read(app.invoke("get_obs_scenes"));
  ASSERT_TRUE(scenes.is_array()) << scenes;
  std::map<std::string, bool> current;
  for (const auto& s : scenes) {
    EXPECT_EQ(s["uuid"], "");
    EXPECT_EQ(s["is_group"], false);
    // Results are keyed by name, so two scenes sharing a name would collapse into one entry.
    current[s["name"]] = s["is_current"];
  }
  EXPECT_TRUE(current.contains("Kelvane Main") && current.contains("Kelvane Lists")) << scenes;
  EXPECT_TRUE(current[(*program)["currentProgramSceneName"].get<std::string>()]) << scenes;
  // Exactly one scene may be marked current.
  EXPECT_EQ(std::count_if(current.begin(), current.end(), [](const auto& c) { return c.second; }), 1) << scenes;

  Json sources = read(app.invoke("get_obs_sources"));
  // The whole record must match, including both type id fields, and the uuid is expected empty.
  Json colour = {{"name", "Kelvane Lists Colour"}, {"uuid", ""}, {"kind", "color_source_v3"},
                 {"type_id", "color_source"}, {"unversioned_type_id", "color_source"}};
  EXPECT_NE(std::find(sources.begin(), sources.end(), colour), sources.end()) << sources;

  Json inputs = read(app.invoke("get_obs_input_list", {{"inputKind", "color_source_v3"}}));
  ASSERT_TRUE(inputs.is_array()) << inputs;
  bool found = false;
  for (const auto& i : inputs) {
    EXPECT_EQ(i["kind"], "color_source_v3");
    // obs-websocket 5.1 sends no uuid; a later one sends it in its textual form.
    EXPECT_THAT(i["uuid"].get<std::string>(), MatchesRegex("|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    // Any listed colour input may match, since earlier cases leave their own colour inputs in OBS.
    found = found || i["name"] == "Kelvane Lists Colour";
  }
  EXPECT_TRUE(found) << inputs;
}

TEST_F(ObsStudioTest, SceneSwitchVisibilityAndMuteChangeOBS) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  ensure_scene("Kelvane Controls");
  ensure_input("Kelvane Controls", "Kelvane Controls Colour", "color_source_v3");
  ensure_input("Kelvane Controls", "Kelvane Controls Media", "ffmpeg_source");

  // A successful command returns null.
  ASSERT_EQ(read(app.invoke("switch_obs_scene", {{"sceneName", "Kelvane Controls"}})), Json(nullptr));
  EXPECT_EQ((*request("GetCurrentProgramScene"))["currentProgramSceneName"], "Kelvane Controls");
  // An unknown scene is refused, and the reply shows both of this code's prefixes around OBS's
  // error.
  EXPECT_EQ(app.invoke("switch_obs_scene", {{"sceneName", "Kelvane Nowhere"}}).error(),
            "Request error: Failed to switch scene: API error: ResourceNotFound");

  // The item id is read directly from OBS, to check each visibility change against OBS's own
  // state.
  auto id = request("GetSceneItemId", {{"sceneName", "Kelvane Controls"}, {"sourceName", "Kelvane Controls Colour"}});
  ASSERT_TRUE(id) << id.error();
  // Hidden first, then shown again, so the item is visible again for later cases.
  for (bool visible : {false, true}) {
    ASSERT_EQ(read(app.invoke("set_obs_source_visibility", {{"sceneName", "Kelvane Controls"},
                                                            {"sourceName", "Kelvane Controls Colour"},
                                                            {"visible", visible}})),
              Json(nullptr));
    auto state = request("GetSceneItemEnabled", {{"sceneName", "Kelvane Controls"}, {"sceneItemId", (*id)["sceneItemId"]}});
    EXPECT_EQ((*state)["sceneItemEnabled"], visible);
  }
  // The source exists but not in that scene, so the scene-item lookup fails with ResourceNotFound.
  EXPECT_EQ(app.invoke("set_obs_source_visibility",
                       {{"sceneName", "Kelvane Main"}, {"sourceName", "Kelvane Controls Colour"}, {"visible", true}})
                .error(),
            "Request error: Failed to find source 'Kelvane Controls Colour' in scene 'Kelvane Main': API error: "
            "ResourceNotFound");

  // Muted first, then unmuted, leaving the input as the next case expects to find it.
  for (bool muted : {true, false}) {
    ASSERT_EQ(read(app.invoke("set_obs_input_mute", {{"inputName", "Kelvane Controls Media"}, {"muted", muted}})),
              Json(nullptr));
    EXPECT_EQ((*request("GetInputMute", {{"inputName", "Kelvane Controls Media"}}))["inputMuted"], muted);
  }
}

// Recording into the profile's folder: the file appears and grows until the stop.
TEST_F(ObsStudioTest, RecordingWritesAGrowingFile) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // The folder is emptied so that only_file can find this case's recording alone.
  fs::remove_all(studio_->recordings());
  fs::create_directories(studio_->recordings());
  auto started = app.invoke("start_obs_recording");
  ASSERT_TRUE(started) << started.error() << "\n" << studio_->log_tail();
  std::optional<fs::path> file;
  // Assigning inside the lambda keeps the found path for the size checks that follow.
  ASSERT_TRUE(eventually([&] { return (file = only_file(studio_->recordings())) && size_of(*file) > 0; }, kPatience))
      << studio_->log_tail();
  auto first = size_of(*file);
  // A second, larger size shows that OBS is still writing.
  EXPECT_TRUE(eventually([&] { return size_of(*file) > first; }, kPatience)) << studio_->log_tail();
  // A second start while recording runs is refused with OutputRunning.
  EXPECT_EQ(app.invoke("start_obs_recording").error(), "Request error: Failed to start recording: API error: OutputRunning");
  auto stopped = app.invoke("stop_obs_recording");
  ASSERT_TRUE(stopped) << stopped.error();
  // Stopping completes asynchronously, so the test waits until OBS reports the output as inactive.
  EXPECT_TRUE(eventually([] { return !(*request("GetRecordStatus"))["outputActive"].get<bool>(); }, kPatience));
  EXPECT_GT(size_of(*file), first);
}

TEST_F(ObsStudioTest, ScreenshotsAreWrittenAsPng) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // The process id in the name keeps folders of concurrent test processes apart.
  auto folder = fs::temp_directory_path() / fmt::format("kelvane-obs-shots-{}", ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(read(app.invoke("capture_obs_screenshot_source_to_directory",
                            {{"sourceName", "Kelvane Main"}, {"directory", folder.string()}})),
            Json(nullptr));
  ASSERT_EQ(read(app.invoke("capture_obs_screenshot_output_to_directory", {{"directory", folder.string()}})),
            Json(nullptr));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // Exactly two files are expected, one from each capture command.
  ASSERT_EQ(files.size(), 2u) << studio_->log_tail();
  for (const auto& f : files) {
    // A name may carry a trailing _2 before the extension or not; any name must have the date and
    // time digits.
    EXPECT_THAT(f.filename().string(), MatchesRegex("screenshot_.*_[0-9]{8}_[0-9]{6}(_2)?\\.png"));
    // Each file must decode fully as PNG and have non-zero dimensions.
    auto size = png_size(f);
    ASSERT_TRUE(size) << f;
    EXPECT_GT(size->first, 0u);
    EXPECT_GT(size->second, 0u);
  }
  EXPECT_EQ(app.invoke("capture_obs_screenshot_source_to_directory",
                       {{"sourceName", "Kelvane Nowhere"}, {"directory", folder.string()}})
                .error(),
            "Request error: Failed to save screenshot to OBS directory: API error: ResourceNotFound");
  fs::remove_all(folder);
}

// This machine has no streaming server and no virtual camera module: OBS's refusals come back. (OBS
// accepts a start of streaming and fails the connection afterwards, so a stop of a stream that does not
// run is the refusal to see.)
TEST_F(ObsStudioTest, StreamingAndVirtualCameraRefusalsComeBack) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // A stop of a stream that is not running is OBS's refusal here.
  EXPECT_EQ(app.invoke("stop_obs_streaming").error(),
            "Request error: Failed to stop streaming: API error: OutputNotRunning");
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"get_obs_virtual_cam_status", "Request error: Failed to get virtual camera status: API error: InvalidResourceState"},
      {"start_obs_virtual_cam", "Request error: Failed to start virtual camera: API error: InvalidResourceState"},
      {"stop_obs_virtual_cam", "Request error: Failed to stop virtual camera: API error: InvalidResourceState"},
      {"toggle_obs_virtual_cam", "Request error: Failed to toggle virtual camera: API error: InvalidResourceState"},
  };
  // Each virtual camera command is refused by OBS with InvalidResourceState, and its own prefix
  // must appear in the error.
  for (const auto& c : cases) EXPECT_EQ(app.invoke(c.command).error(), c.error) << c.command;
}

// The seven OBS action kinds in one graph, each checked by what OBS then reports.
TEST_F(ObsStudioTest, ActionNodesDriveOBSThroughTheEngine) {
  // The processor options carry the OBS action kinds; the focus monitor slot is given a fake
  // monitor.
  app.registry.manage(std::make_shared<graph::ProcessorOptions>(actions::with_obs_action_kinds({})));
  app.registry.manage(std::make_shared<graph::GraphProcessorSlot>());
  app.registry.manage(std::make_shared<graph::WindowsFocusMonitorSlot>(
      std::in_place, std::make_shared<graph::testing::FakeFocusMonitor>()));
  graph::register_commands(app.commands);
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  ensure_scene("Kelvane Nodes");
  ensure_input("Kelvane Nodes", "Kelvane Nodes Colour", "color_source_v3");
  ensure_input("Kelvane Nodes", "Kelvane Nodes Media", "ffmpeg_source");
  fs::remove_all(studio_->recordings());
  fs::create_directories(studio_->recordings());
  auto shots = fs::temp_directory_path() / fmt::format("kelvane-obs-node-shots-{}", ::getpid());
  fs::remove_all(shots);
  fs::create_directories(shots);

  using testing::labelled_node;
  // The path is dumped as a JSON string, so it arrives quoted and escaped when pasted into the
  // node's configuration text.
  const std::string shots_json = Json(shots.string()).dump();
  // Each node is labelled so that run can trigger it by that label.
  Json nodes = Json::array({
      labelled_node("scene", "obs-scene-switch-action", R"({"sceneName": "Kelvane Nodes"})"),
      labelled_node("mute", "obs-audio-control-action", R"({"inputName": "Kelvane Nodes Media", "action": "Toggle"})"),
      labelled_node("hide", "obs-source-visibility-action",
                    R"({"sourceName": "Kelvane Nodes Colour", "sceneName": "Kelvane Nodes", "action": "Toggle"})"),
      labelled_node("record", "obs-recording-control-action", R"({"action": "Start"})"),
      labelled_node("pause", "obs-recording-control-action", R"({"action": "Toggle Pause/Resume"})"),
      labelled_node("resume", "obs-recording-control-action", R"({"action": "Resume"})"),
      labelled_node("stop", "obs-recording-control-action", R"({"action": "Stop"})"),
      labelled_node("shot", "obs-screenshot-capture-action", ("{\"saveDirectory\": " + shots_json + "}").c_str()),
      labelled_node("stream", "obs-stream-control-action", R"({"action": "Stop"})"),
      labelled_node("camera", "obs-virtual-cam-control-action", R"({"action": "stop"})"),
  });
  ASSERT_TRUE(app.invoke("activate_graph"));
  // The graph is loaded as one instance; the eventually below waits until the processor reports
  // itself active.
  ASSERT_TRUE(app.invoke("update_multi_instance_graph",
                         {{"multiGraph", {{"instances", Json::array({graph::testing::instance("i", true, nodes)})}}}}));
  // Lock guard, then the optional in the slot, then the processor pointer; every level must be
  // present.
  auto processor_active = [&] {
    auto g = app.registry.get<graph::GraphProcessorSlot>().lock();
    return g && **g && (***g)->is_active();
  };
  ASSERT_TRUE(eventually(processor_active, kPatience));
  // run returns the node's error text, or an empty string on success.
  auto run = [&](const char* id) { return testing::run_node(app, id, nullptr, kPatience); };

  // The mute and visibility nodes toggle, so the state before them is recorded and the result is
  // compared with its opposite.
  auto before_mute = (*request("GetInputMute", {{"inputName", "Kelvane Nodes Media"}}))["inputMuted"].get<bool>();
  auto item = (*request("GetSceneItemId", {{"sceneName", "Kelvane Nodes"}, {"sourceName", "Kelvane Nodes Colour"}}))["sceneItemId"];
  auto visible = [&] {
    return (*request("GetSceneItemEnabled", {{"sceneName", "Kelvane Nodes"}, {"sceneItemId", item}}))["sceneItemEnabled"].get<bool>();
  };
  const bool before_visible = visible();

  // The scene node is checked against the program scene that OBS reports.
  EXPECT_EQ(run("scene"), "");
  EXPECT_EQ((*request("GetCurrentProgramScene"))["currentProgramSceneName"], "Kelvane Nodes");
  EXPECT_EQ(run("mute"), "");
  EXPECT_EQ((*request("GetInputMute", {{"inputName", "Kelvane Nodes Media"}}))["inputMuted"], !before_mute);
  EXPECT_EQ(run("hide"), "");
  EXPECT_EQ(visible(), !before_visible);
  EXPECT_EQ(run("record"), "");
  EXPECT_TRUE(eventually([] { return (*request("GetRecordStatus"))["outputActive"].get<bool>(); }, kPatience));
  // OBS stops a recording only once its encoder has produced something.
  std::optional<fs::path> recording;
  // The case waits until the recording file exists and has bytes before the pause node runs.
  EXPECT_TRUE(eventually([&] { return (recording = only_file(studio_->recordings())) && size_of(*recording) > 0; },
                         kPatience));
  // Since the recording is running and not paused, the toggle must pause it.
  EXPECT_EQ(run("pause"), "");
  EXPECT_TRUE(eventually([] { return (*request("GetRecordStatus"))["outputPaused"].get<bool>(); }, kPatience));
  EXPECT_EQ(run("resume"), "");
  EXPECT_TRUE(eventually([] { return !(*request("GetRecordStatus"))["outputPaused"].get<bool>(); }, kPatience));
  EXPECT_EQ(run("stop"), "");
  // The stop node is checked by OBS reporting the output as inactive.
  EXPECT_TRUE(eventually([] { return !(*request("GetRecordStatus"))["outputActive"].get<bool>(); }, kPatience));
  EXPECT_EQ(run("shot"), "");
  // The shots folder was emptied above, so exactly one screenshot is expected.
  auto shot = only_file(shots);
  ASSERT_TRUE(shot);
  // The name contains the source's name, with its space turned into an underscore.
  EXPECT_THAT(shot->filename().string(), MatchesRegex("screenshot_Kelvane_Nodes_[0-9]{8}_[0-9]{6}\\.png"));
  EXPECT_TRUE(png_size(*shot));
  // The node adds its own prefix in front of the command's error text.
  EXPECT_EQ(run("stream"), "Failed to stop streaming: Request error: Failed to stop streaming: API error: OutputNotRunning");
  // The camera node's error names the action as it was configured.
  EXPECT_EQ(run("camera"),
            "Failed to execute virtual camera action 'stop': Request error: Failed to stop virtual camera: API error: "
            "InvalidResourceState");
  (void)app.invoke("deactivate_graph");
  // The screenshot folder is removed once the checks are done.
  fs::remove_all(shots);
}

// OBS ending without a word: the listener reports the loss once and the client stops saying it is up.
// It ends the suite's OBS (OBS refuses a second instance beside it), so it comes last.
TEST_F(ObsStudioTest, KilledObsIsReportedAsALostConnection) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  // Emitted events are cleared so that only the updates sent after the kill are counted.
  app.clear_emitted();
  // OBS dies without closing the WebSocket, so the client sees an abrupt loss of the connection.
  studio_->kill_obs();
  // The listener must end on its own once the connection drops.
  ASSERT_TRUE(eventually([] { return running_listeners() == 0; }, kPatience));
  Json lost = {{"is_connected", false},
               {"is_connecting", false},
               {"last_error", "Connection lost"},
               {"obs_version", nullptr},
               {"websocket_version", nullptr}};
  // Exactly one status update is expected: the loss.
  EXPECT_EQ(payloads("obs-status-update"), std::vector<Json>{lost});
  EXPECT_EQ(read(app.invoke("get_obs_connection_status"))["is_connected"], false);
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
  auto again = app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword));
  // Nothing listens on the port any more, so reconnecting fails.
  EXPECT_FALSE(again);
  // Stops Xvfb and removes the temporary HOME; TearDownTestSuite then has nothing left to stop.
  studio_.reset();
}

}  // namespace
}  // namespace kelvane::obs
