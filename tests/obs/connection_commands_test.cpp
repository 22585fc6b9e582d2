#include <gmock/gmock.h>

#include "obs_fixture.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(ObsTest, BeforeAnyConnectTheReadingCommandsAnswerDefaults) {
  EXPECT_EQ(app.invoke("disconnect_obs_websocket").error(), "OBS client not initialized");
  EXPECT_EQ(app.invoke("stop_obs_connection").error(), "OBS client not initialized");
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));
  EXPECT_EQ(read(app.invoke("get_obs_connection_config")),
            (Json{{"host", "localhost"}, {"port", 4455}, {"password", nullptr}}));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(ObsTest, ConnectWithoutPasswordReportsVersionsAndEmitsTwice) {
  FakeObsServer obs;
  auto r = app.invoke("connect_obs_websocket", connect_args(obs.port()));
  EXPECT_EQ(read(r), kConnected);
  EXPECT_TRUE(logs.contains("[OBS] Client initialized"));
  EXPECT_TRUE(logs.contains(fmt::format("[OBS Command] Connecting to OBS WebSocket at 127.0.0.1:{}", obs.port())));
  EXPECT_TRUE(logs.contains("[OBS] Connected successfully"));
  EXPECT_EQ(statuses(), (std::vector<Json>{status(false, true, nullptr), kConnected}));
  ASSERT_TRUE(obs.last_identify());
  EXPECT_FALSE(obs.last_identify()->contains("authentication"));
  EXPECT_EQ((*obs.last_identify())["rpcVersion"], 1);
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), kConnected);
  EXPECT_EQ(read(app.invoke("get_obs_connection_config")),
            (Json{{"host", "127.0.0.1"}, {"port", obs.port()}, {"password", nullptr}}));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
}

TEST_F(ObsTest, ConnectWithTheRightPasswordIsIdentified) {
  FakeObsServer obs(FakeObsServer::Options{.password = "s3cret"});
  EXPECT_EQ(read(app.invoke("start_obs_connection", connect_args(obs.port(), "s3cret"))), Json(nullptr));
  EXPECT_EQ(obs.identified_count(), 1u);
  EXPECT_TRUE(logs.contains(fmt::format("[OBS Command] Connecting to OBS at 127.0.0.1:{}", obs.port())));
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["password"], "s3cret");
  EXPECT_FALSE(logs.contains("s3cret"));
}

TEST_F(ObsTest, AuthenticationFailuresNestTheirTextsAndHint) {
  const std::string inner = "Failed to connect to OBS: authentication failed: OBS closed the connection (code 4009)";
  FakeObsServer obs(FakeObsServer::Options{.password = "right"});
  // a wrong password, and no password for a server that demands one
  for (Json password : {Json("wrong"), Json(nullptr), Json("")}) {
    auto r = app.invoke("connect_obs_websocket", connect_args(obs.port(), password));
    ASSERT_FALSE(r) << password;
    EXPECT_EQ(r.error(), "Failed to connect: Connection error: " + inner) << password;
  }
  auto r = app.invoke("start_obs_connection", connect_args(obs.port(), "wrong"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Connection(\"" + inner + "\")");
  EXPECT_TRUE(logs.contains("[OBS] Connection failed: " + inner));
  EXPECT_TRUE(logs.contains("[OBS] Hint: Check OBS WebSocket password settings"));
  EXPECT_EQ(obs.identified_count(), 0u);
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, inner));
  EXPECT_EQ(statuses().back(), status(false, false, inner));
}

TEST_F(ObsTest, HandshakeFaultsFailTheConnect) {
  struct Case {
    FakeObsServer::Options options;
    const char* inner;
  };
  for (const auto& c : std::vector<Case>{
           {{.garbage_hello = true}, "invalid message from OBS"},
           {{.silent_hello = true}, "timed out waiting for OBS to identify the connection"},
       }) {
    FakeObsServer obs(c.options);
    auto r = app.invoke("connect_obs_websocket", connect_args(obs.port()));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Failed to connect: Connection error: Failed to connect to OBS: "));
    EXPECT_THAT(r.error(), HasSubstr(c.inner));
    EXPECT_FALSE(logs.contains("[OBS] Hint"));
  }
  auto r = app.invoke("connect_obs_websocket", connect_args(refused_port()));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("Failed to connect: Connection error: Failed to connect to OBS: failed to reach"));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
}

TEST_F(ObsTest, FailedConnectWhileConnectedKeepsTheLiveConnectionAndHoldsTheAttemptsSettings) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  auto bad = refused_port();
  auto r = app.invoke("connect_obs_websocket", {{"host", "127.0.0.1"}, {"port", bad}, {"password", "x"}});
  ASSERT_FALSE(r);
  auto s = read(app.invoke("get_obs_connection_status"));
  EXPECT_EQ(s["is_connected"], true);
  EXPECT_THAT(s["last_error"].get<std::string>(), StartsWith("Failed to connect to OBS: "));
  EXPECT_EQ(read(app.invoke("get_obs_connection_config")),
            (Json{{"host", "127.0.0.1"}, {"port", bad}, {"password", "x"}}));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
}

TEST_F(ObsTest, DisconnectDropsTheConnectionAndKeepsTheLastError) {
  FakeObsServer obs;
  ASSERT_FALSE(app.invoke("connect_obs_websocket", connect_args(refused_port())));
  auto failed = read(app.invoke("get_obs_connection_status"))["last_error"];
  ASSERT_TRUE(failed.is_string());
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  app.clear_emitted();
  auto r = app.invoke("disconnect_obs_websocket");
  EXPECT_EQ(read(r), status(false, false, nullptr));
  EXPECT_TRUE(logs.contains("[OBS Command] Disconnecting from OBS WebSocket"));
  EXPECT_TRUE(logs.contains("[OBS] Disconnected"));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
  // the asked-for stop is reported once, as a stop: its listener ends without a lost connection
  ASSERT_TRUE(eventually([&] { return running_listeners() == 0; }));
  EXPECT_EQ(statuses(), (std::vector<Json>{status(false, false, nullptr)}));
  EXPECT_TRUE(logs.contains("[OBS] Event listener task ended - connection closed"));
  EXPECT_FALSE(logs.contains("[OBS] Event listener task ended - connection lost"));

  // a disconnect without a connection still succeeds, a failure text survives it
  auto bad = refused_port();
  ASSERT_FALSE(app.invoke("connect_obs_websocket", connect_args(bad)));
  EXPECT_EQ(read(app.invoke("stop_obs_connection")), Json(nullptr));
  EXPECT_TRUE(logs.contains("[OBS Command] Disconnecting from OBS"));
  EXPECT_TRUE(read(app.invoke("get_obs_connection_status"))["last_error"].is_string());
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["port"], bad);
}

TEST_F(ObsTest, ConnectionEndReportsOneLostStatusAndClearsConnected) {
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  app.clear_emitted();
  obs.drop_connections();
  ASSERT_TRUE(eventually([&] { return running_listeners() == 0; }));
  EXPECT_EQ(statuses(), (std::vector<Json>{status(false, false, "Connection lost")}));
  EXPECT_TRUE(logs.contains("[OBS] Event listener task ended - connection lost"));
  auto s = read(app.invoke("get_obs_connection_status"));
  EXPECT_EQ(s["is_connected"], false);
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
}

TEST_F(ObsTest, ReplacedConnectionsListenerStaysQuiet) {
  FakeObsServer first, second;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(first.port())));
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(second.port())));
  ASSERT_TRUE(eventually([&] { return running_listeners() == 1; }));
  for (const auto& s : statuses()) EXPECT_NE(s["last_error"], "Connection lost");
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["port"], second.port());
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
}

TEST_F(ObsTest, GetVersionFailureOrSilenceLeavesVersionsAbsent) {
  for (auto reply : {FakeObsServer::Reply{false, 205}, FakeObsServer::Reply{.silent = true}}) {
    rt::block_on(reset_obs_client_for_test());
    FakeObsServer obs;
    obs.on_request("GetVersion", [reply](const Json&) { return reply; });
    EXPECT_EQ(read(app.invoke("connect_obs_websocket", connect_args(obs.port()))), status(true, false, nullptr));
  }
}

TEST_F(ObsTest, RequestsMatchResponsesAndTimeOut) {
  FakeObsServer obs;
  obs.on_request("Slow", [](const Json&) { return FakeObsServer::Reply{.silent = true}; });
  obs.on_request("Echo", [](const Json& d) { return FakeObsServer::Reply{true, 100, d}; });
  auto c = rt::block_on(Connection::open("127.0.0.1", obs.port(), std::nullopt, kTestWaits));
  ASSERT_TRUE(c) << c.error();
  auto echo = rt::block_on((*c)->request("Echo", {{"n", 7}}));
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, (Json{{"n", 7}}));
  auto refused = rt::block_on((*c)->request("NoSuchRequest"));
  EXPECT_EQ(refused.error(), "API error: UnknownRequestType");
  auto slow = rt::block_on((*c)->request("Slow"));
  EXPECT_EQ(slow.error(), "request Slow timed out");
  (*c)->close();
  EXPECT_EQ(rt::block_on((*c)->request("Echo")).error(), "connection closed");
}

TEST_F(ObsTest, DiagnosticReportsEachStep) {
  auto refused = app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", refused_port()}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("❌ TCP connection failed: "));
  EXPECT_THAT(refused.error(), HasSubstr("\nCannot reach 127.0.0.1:"));

  FakeObsServer locked(FakeObsServer::Options{.password = "pw"});
  auto handshake = app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", locked.port()}});
  ASSERT_FALSE(handshake);
  EXPECT_THAT(handshake.error(), StartsWith("❌ WebSocket handshake failed: authentication failed"));
  EXPECT_THAT(handshake.error(), HasSubstr("\nTCP connection works, but OBS asks for a password.\n"));
  EXPECT_THAT(handshake.error(), Not(HasSubstr("version incompatibility")));

  FakeObsServer garbled(FakeObsServer::Options{.garbage_hello = true});
  auto protocol = app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", garbled.port()}});
  ASSERT_FALSE(protocol);
  EXPECT_THAT(protocol.error(), HasSubstr("This suggests a WebSocket version incompatibility."));

  FakeObsServer obs;
  auto ok = app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", obs.port()}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read(ok),
            "✅ Connection successful!\nOBS Version: 31.0.2\nWebSocket Version: Version { major: 5, minor: 5, patch: 6 "
            "}\nPlatform: debian\nAvailable Requests: GetVersion, GetSceneItemList, GetSceneItemSource");
  EXPECT_TRUE(logs.contains("[OBS Diagnostic] WebSocket handshake successful!"));
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));

  obs.on_request("GetVersion", [](const Json&) { return FakeObsServer::Reply{false, 207}; });
  EXPECT_EQ(read(app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", obs.port()}})),
            "✅ Connected but failed to get version: API error: NotReady");
}

TEST_F(ObsTest, ArgumentsAreReadByTheBridgeRules) {
  auto r = app.invoke("connect_obs_websocket", {{"host", "127.0.0.1"}, {"port", 70000}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("invalid args `port` for command `connect_obs_websocket`: "));
  EXPECT_FALSE(logs.contains("[OBS Command]"));
}

}  // namespace
}  // namespace kelvane::obs
