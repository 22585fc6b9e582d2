// Our client against the real OBS Studio, started under its own Xvfb display. Skipped, with the
// reason, on a machine that cannot run OBS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/runtime.h"
#include "graph/executor.h"
#include "graph/slots.h"
#include "obs/commands.h"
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

constexpr const char* kPassword = "kelvane-test-pw";
constexpr auto kPatience = std::chrono::seconds(15);

// A request on the client's live connection, as the OBS commands make them.
rt::Task<Result<Json>> obs_request(std::string type, Json data) {
  std::shared_ptr<Connection> connection;
  {
    auto guard = co_await OBS_CLIENT().read();
    if (guard->has_value()) connection = (*guard)->connection;
  }
  if (!connection) co_return fail("not connected");
  co_return co_await connection->request(std::move(type), std::move(data));
}

Result<Json> request(std::string type, Json data = Json::object()) {
  return rt::block_on(obs_request(std::move(type), std::move(data)));
}

class ObsStudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto started = ObsStudio::start(kPassword, why_not_)) studio_.emplace(std::move(*started));
  }
  static void TearDownTestSuite() { studio_.reset(); }

  void SetUp() override {
    if (!studio_) GTEST_SKIP() << "OBS Studio cannot run here: " << why_not_;
    rt::block_on(reset_obs_client_for_test());
    register_commands(app.commands);
  }
  void TearDown() override {
    rt::block_on(reset_obs_client_for_test());
    EXPECT_TRUE(eventually([] { return running_listeners() == 0; }, kPatience));
  }

  static Json connect_args(std::uint16_t port, Json password) {
    return {{"host", "127.0.0.1"}, {"port", port}, {"password", std::move(password)}};
  }
  static Json read(const CommandResult& r) { return r ? to_read_form(*r) : Json("error: " + r.error()); }
  std::vector<Json> payloads(const char* event) const {
    std::vector<Json> out;
    for (auto& e : app.emitted(event)) out.push_back(e.payload);
    return out;
  }
  bool page_saw(const Json& record) const {
    for (const auto& p : payloads("obs-event"))
      if (p == record) return true;
    return false;
  }

  static inline std::optional<ObsStudio> studio_;
  static inline std::string why_not_;
  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
};

TEST_F(ObsStudioTest, ConnectReportsTheRealVersions) {
  auto r = read(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  ASSERT_EQ(r["is_connected"], true) << r << "\n" << studio_->log_tail();
  EXPECT_EQ(r["last_error"], nullptr);
  EXPECT_THAT(r["obs_version"].get<std::string>(), MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_THAT(r["websocket_version"].get<std::string>(),
              MatchesRegex("Version \\{ major: 5, minor: [0-9]+, patch: [0-9]+ \\}"));
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), r);
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
  EXPECT_FALSE(logs.contains(kPassword));
}

// A scene switch requested of OBS comes back as its event, to the page and to a live processor.
TEST_F(ObsStudioTest, SceneChangeAndItemVisibilityReachTheListener) {
  auto slot = std::make_shared<graph::GraphProcessorSlot>();
  app.registry.manage(slot);
  auto [processor, receiver] = graph::GraphProcessor::create(app);
  {
    auto g = slot->lock();
    ASSERT_TRUE(g);
    **g = std::make_shared<graph::GraphProcessor>(processor);
  }
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));

  auto created = request("CreateScene", {{"sceneName", "Kelvane Second"}});
  ASSERT_TRUE(created || created.error() == "API error: ResourceAlreadyExists") << created.error();
  auto switched = request("SetCurrentProgramScene", {{"sceneName", "Kelvane Second"}});
  ASSERT_TRUE(switched) << switched.error();
  Json scene = {{"type", "SceneChanged"}, {"scene_name", "Kelvane Second"}, {"scene_uuid", ""}};
  ASSERT_TRUE(eventually([&] { return page_saw(scene); }, kPatience)) << studio_->log_tail();

  // The processor's channel holds the same change (other OBS events may come first).
  std::optional<graph::GraphEvent::ObsSceneChanged> seen;
  while (!seen) {
    auto next = rt::block_on(rt::with_timeout(receiver.recv(), kPatience));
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
  ASSERT_TRUE(input->contains("sceneItemId"));
  auto hidden = request("SetSceneItemEnabled", {{"sceneName", "Kelvane Second"},
                                                {"sceneItemId", (*input)["sceneItemId"]},
                                                {"sceneItemEnabled", false}});
  ASSERT_TRUE(hidden) << hidden.error();
  Json visibility = {{"type", "SourceVisibilityChanged"}, {"source_name", "Kelvane Colour"}, {"source_uuid", ""},
                     {"scene_name", "Kelvane Second"},     {"scene_uuid", ""},                {"visible", false}};
  EXPECT_TRUE(eventually([&] { return page_saw(visibility); }, kPatience)) << ::testing::PrintToString(
      payloads("obs-event"));

  auto g = slot->lock();
  ASSERT_TRUE(g);
  **g = std::nullopt;
}

// An item inside a group: its event names the group as the scene, which only the group listing knows.
TEST_F(ObsStudioTest, ItemInsideAGroupResolvesThroughTheGroupListing) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  auto items = request("GetGroupSceneItemList", {{"sceneName", "Kelvane Group"}});
  ASSERT_TRUE(items) << items.error() << "\n" << studio_->log_tail();
  ASSERT_EQ((*items)["sceneItems"].size(), 1u) << *items;
  auto id = (*items)["sceneItems"][0]["sceneItemId"];
  auto as_scene = request("GetSceneItemList", {{"sceneName", "Kelvane Group"}});
  ASSERT_FALSE(as_scene);
  EXPECT_EQ(as_scene.error(), "API error: InvalidResourceType");
  auto hidden = request("SetSceneItemEnabled",
                        {{"sceneName", "Kelvane Group"}, {"sceneItemId", id}, {"sceneItemEnabled", false}});
  ASSERT_TRUE(hidden) << hidden.error();
  Json visibility = {{"type", "SourceVisibilityChanged"}, {"source_name", "Kelvane Grouped"}, {"source_uuid", ""},
                     {"scene_name", "Kelvane Group"},      {"scene_uuid", ""},                 {"visible", false}};
  EXPECT_TRUE(eventually([&] { return page_saw(visibility); }, kPatience))
      << ::testing::PrintToString(payloads("obs-event"));
}

TEST_F(ObsStudioTest, WrongOrMissingPasswordFailsWithOurText) {
  const std::string inner = "Failed to connect to OBS: authentication failed: OBS closed the connection (code 4009)";
  for (Json password : {Json("not-the-password"), Json(nullptr)}) {
    auto r = app.invoke("connect_obs_websocket", connect_args(studio_->port(), password));
    ASSERT_FALSE(r) << password;
    EXPECT_EQ(r.error(), "Failed to connect: Connection error: " + inner) << password;
    auto s = read(app.invoke("get_obs_connection_status"));
    EXPECT_EQ(s["is_connected"], false);
    EXPECT_EQ(s["last_error"], inner);
  }
  EXPECT_TRUE(logs.contains("[OBS] Hint: Check OBS WebSocket password settings"));
  EXPECT_FALSE(logs.contains("not-the-password"));
}

// OBS ending without a word: the listener reports the loss once and the client stops saying it is up.
// It ends the suite's OBS (OBS refuses a second instance beside it), so it comes last.
TEST_F(ObsStudioTest, KilledObsIsReportedAsALostConnection) {
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword)));
  app.clear_emitted();
  studio_->kill_obs();
  ASSERT_TRUE(eventually([] { return running_listeners() == 0; }, kPatience));
  Json lost = {{"is_connected", false},
               {"is_connecting", false},
               {"last_error", "Connection lost"},
               {"obs_version", nullptr},
               {"websocket_version", nullptr}};
  EXPECT_EQ(payloads("obs-status-update"), std::vector<Json>{lost});
  EXPECT_EQ(read(app.invoke("get_obs_connection_status"))["is_connected"], false);
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
  auto again = app.invoke("connect_obs_websocket", connect_args(studio_->port(), kPassword));
  EXPECT_FALSE(again);
  studio_.reset();
}

}  // namespace
}  // namespace kelvane::obs
