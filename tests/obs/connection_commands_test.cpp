/*
 * Exercises the OBS connection commands through the app fixture against FakeObsServer peers, and
 * the Connection class directly. app.invoke runs a command and hands back its result, while
 * dispatch starts one and returns a future, so a test can hold several calls open at once.
 * statuses() gives the status events the app has emitted, and logs holds every logged line. Some
 * tests change the fixture's state between calls: clear_emitted drops earlier events, and
 * reset_obs_client_for_test removes the client so each loop pass starts as if nothing had
 * connected.
 */
#include <gmock/gmock.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "obs/protocol.h"
#include "obs_fixture.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// With no client yet, the two stop commands fail with the not-initialized text. The reading
// commands still answer: a status that is neither connected nor connecting, the default
// localhost:4455 config with no password, and a false ping. Nothing is emitted.
TEST_F(ObsTest, BeforeAnyConnectTheReadingCommandsAnswerDefaults) {
  EXPECT_EQ(app.invoke("disconnect_obs_websocket").error(), "OBS client not initialized");
  EXPECT_EQ(app.invoke("stop_obs_connection").error(), "OBS client not initialized");
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));
  EXPECT_EQ(read(app.invoke("get_obs_connection_config")),
            (Json{{"host", "localhost"}, {"port", 4455}, {"password", nullptr}}));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
  EXPECT_TRUE(app.emitted().empty());
}

// connect_args with only a port sends no password, so Identify carries no authentication field.
// Exactly two statuses are emitted: a connecting one, then the connected one that the command also
// returns.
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
  // Once a connect succeeds, the config shows its host and port instead of the defaults.
  EXPECT_EQ(read(app.invoke("get_obs_connection_config")),
            (Json{{"host", "127.0.0.1"}, {"port", obs.port()}, {"password", nullptr}}));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
}

// start_obs_connection answers null rather than a status, and it logs its own shorter "Connecting
// to OBS at" wording.
TEST_F(ObsTest, ConnectWithTheRightPasswordIsIdentified) {
  FakeObsServer obs(FakeObsServer::Options{.password = "s3cret"});
  EXPECT_EQ(read(app.invoke("start_obs_connection", connect_args(obs.port(), "s3cret"))), Json(nullptr));
  EXPECT_EQ(obs.identified_count(), 1u);
  EXPECT_TRUE(logs.contains(fmt::format("[OBS Command] Connecting to OBS at 127.0.0.1:{}", obs.port())));
  // The password is kept and handed back by the config command, but it never appears in any log
  // line.
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["password"], "s3cret");
  EXPECT_FALSE(logs.contains("s3cret"));
}

// The same inner text is wrapped in two ways: connect_obs_websocket puts two prefixes in front of
// it, and start_obs_connection quotes it inside Connection(...).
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
  // The password hint is logged for authentication failures. The handshake-fault test checks that
  // other failures do not log it.
  EXPECT_TRUE(logs.contains("[OBS] Hint: Check OBS WebSocket password settings"));
  EXPECT_EQ(obs.identified_count(), 0u);
  // The inner text becomes last_error, both in the status read back and in the last emitted
  // status.
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, inner));
  EXPECT_EQ(statuses().back(), status(false, false, inner));
}

TEST_F(ObsTest, HandshakeFaultsFailTheConnect) {
  struct Case {
    FakeObsServer::Options options;
    const char* inner;
  };
  // A garbled Hello fails as soon as it is read. A silent Hello fails only when the handshake
  // time-out of the fixture's options runs out.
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
  // A refused port fails at the reach step and leaves the ping false.
  auto r = app.invoke("connect_obs_websocket", connect_args(refused_port()));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("Failed to connect: Connection error: Failed to connect to OBS: failed to reach"));
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(false));
}

// A failed connect while connected keeps the old connection live, so it stays connected and
// pingable. The failure text is still recorded, and the config takes the host, port and password
// of the failed attempt.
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
  // The failure text from this attempt is later cleared by the successful connect that follows,
  // since the disconnect returns a null last_error.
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
  // Once a connect has failed, a stop with no live connection still answers null. The failure text
  // and the attempted port both survive the stop.
  ASSERT_FALSE(app.invoke("connect_obs_websocket", connect_args(bad)));
  EXPECT_EQ(read(app.invoke("stop_obs_connection")), Json(nullptr));
  EXPECT_TRUE(logs.contains("[OBS Command] Disconnecting from OBS"));
  EXPECT_TRUE(read(app.invoke("get_obs_connection_status"))["last_error"].is_string());
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["port"], bad);
}

// When the peer drops the socket, the listener emits exactly one status with "Connection lost" and
// clears the connected flag.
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

// Replacing a connection ends the first listener without a lost report, and exactly one listener
// is left running.
TEST_F(ObsTest, ReplacedConnectionsListenerStaysQuiet) {
  FakeObsServer first, second;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(first.port())));
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(second.port())));
  ASSERT_TRUE(eventually([&] { return running_listeners() == 1; }));
  for (const auto& s : statuses()) EXPECT_NE(s["last_error"], "Connection lost");
  EXPECT_EQ(read(app.invoke("get_obs_connection_config"))["port"], second.port());
  EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
}

// Waits far longer than any test: an attempt or a request that ends did not end by its time-out.
class HungObsTest : public ObsTest {
 protected:
  // Every wait in the options is set to thirty minutes, so no call in these tests can end by a
  // time-out.
  OBSOptions options() override {
    return {.timeouts = {std::chrono::minutes(30), std::chrono::minutes(30), std::chrono::minutes(30)}};
  }
  // Twenty seconds is far below those waits, so a ready future means something other than a
  // time-out ended the call.
  static bool answered(std::future<CommandResult>& f) {
    return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
};

// Seven requests wait on a connection whose OBS went silent; a reconnect to a peer that identifies the
// session and then answers nothing (GetVersion included) ends them with the closed text, and while that
// peer keeps the connect waiting nothing else waits for it.
TEST_F(HungObsTest, AReconnectEndsTheOldRequestsAtOnceAndHoldsNoLockWhileTheNewPeerAnswersNothing) {
  struct InFlight {
    const char* command;
    Json args;
    const char* error;
  };
  // Each expected error joins the command's own "Failed to ..." prefix with the shared "connection
  // closed" text.
  const std::vector<InFlight> requests = {
      {"get_obs_scenes", Json::object(), "Request error: Failed to get scenes: connection closed"},
      {"switch_obs_scene", {{"sceneName", "Main"}}, "Request error: Failed to switch scene: connection closed"},
      {"set_obs_input_mute", {{"inputName", "Mic"}, {"muted", true}},
       "Request error: Failed to set input mute: connection closed"},
      {"start_obs_streaming", Json::object(), "Request error: Failed to start streaming: connection closed"},
      {"start_obs_recording", Json::object(), "Request error: Failed to start recording: connection closed"},
      {"toggle_obs_virtual_cam", Json::object(), "Request error: Failed to toggle virtual camera: connection closed"},
      {"get_obs_sources", Json::object(), "Request error: Failed to get sources: connection closed"},
  };
  FakeObsServer old_obs;
  // The old peer never answers the request type that each of the seven commands sends, so all
  // seven stay in flight.
  for (const char* type : {"GetSceneList", "SetCurrentProgramScene", "SetInputMute", "StartStream", "StartRecord",
                           "ToggleVirtualCam", "GetInputList"})
    old_obs.on_request(type, [](const Json&) { return FakeObsServer::Reply{.silent = true}; });
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(old_obs.port())));
  // Counts whatever the connect itself sent, so the wait below counts only the seven new requests.
  const auto before = old_obs.requests().size();
  std::vector<std::future<CommandResult>> answers;
  for (const auto& r : requests) answers.push_back(dispatch(r.command, r.args));
  // Waiting until all seven have reached the peer makes sure they are truly pending before the
  // reconnect starts.
  ASSERT_TRUE(eventually([&] { return old_obs.requests().size() == before + requests.size(); }));

  // This peer identifies the session and then answers nothing, so the reconnect stays pending on
  // its GetVersion.
  FakeObsServer silent(FakeObsServer::Options{.silent_after_identified = true});
  auto reconnect = dispatch("connect_obs_websocket", connect_args(silent.port()));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].command);
    // Every old request is answered while the reconnect is still waiting. That shows the reconnect
    // ended them when it took the new connection.
    ASSERT_TRUE(answered(answers[i]));
    auto r = answers[i].get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), requests[i].error);
  }
  ASSERT_TRUE(eventually([&] { return silent.requests_of("GetVersion").size() == 1; }));
  EXPECT_EQ(reconnect.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Config and status answer while the connect is pending, so the connect holds nothing these
  // commands need. The config already shows the new port.
  auto config = app.invoke("get_obs_connection_config");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(read(config)["port"], silent.port());
  auto connecting = app.invoke("get_obs_connection_status");
  ASSERT_TRUE(connecting) << connecting.error();
  EXPECT_EQ(read(connecting)["is_connecting"], true);
  // A request now goes out on the new connection.
  auto on_new = dispatch("switch_obs_scene", {{"sceneName", "Next"}});
  ASSERT_TRUE(eventually([&] { return silent.requests_of("SetCurrentProgramScene").size() == 1; }));
  // The old peer's count is unchanged, so the new request went only to the new peer.
  EXPECT_EQ(old_obs.requests().size(), before + requests.size());

  // The disconnect ends both the pending reconnect, with the cancelled text, and the request
  // waiting on the new connection.
  EXPECT_EQ(read(app.invoke("disconnect_obs_websocket")), status(false, false, nullptr));
  ASSERT_TRUE(answered(reconnect));
  EXPECT_EQ(reconnect.get().error(),
            "Failed to connect: Connection error: Failed to connect to OBS: connection attempt cancelled");
  ASSERT_TRUE(answered(on_new));
  EXPECT_EQ(on_new.get().error(), "Request error: Failed to switch scene: connection closed");
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));
}

// A connect to a peer that accepts the socket and never says Hello, and another connect waiting for its
// turn behind it: a disconnect or a stop answers at once (long before the handshake's time-out) and
// ends both with the cancelled text; the waiting one never reaches its peer.
TEST_F(HungObsTest, ADisconnectEndsAConnectToAPeerThatNeverSaysHelloAndTheConnectsBehindIt) {
  struct Case {
    const char* connect;
    const char* ending;
    const char* cancelled;  // the connects' answer
  };
  // Each case pairs a connect command with its matching ending command and the cancelled text in
  // that command's error format.
  const Case cases[] = {
      {"connect_obs_websocket", "disconnect_obs_websocket",
       "Failed to connect: Connection error: Failed to connect to OBS: connection attempt cancelled"},
      {"start_obs_connection", "stop_obs_connection",
       "Connection(\"Failed to connect to OBS: connection attempt cancelled\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    FakeObsServer mute(FakeObsServer::Options{.silent_hello = true});
    FakeObsServer good;
    auto hung = dispatch(c.connect, connect_args(mute.port()));
    // Waiting until the mute peer holds the socket makes sure the first connect is inside its
    // handshake.
    ASSERT_TRUE(eventually([&] { return mute.connection_count() == 1; }));
    auto behind = dispatch(c.connect, connect_args(good.port()));
    // Once its target appears in the logs, the second connect has started and is waiting behind
    // the first.
    ASSERT_TRUE(eventually([&] { return logs.contains(fmt::format("127.0.0.1:{}", good.port())); }));
    EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, true, nullptr));
    auto ended = app.invoke(c.ending);
    ASSERT_TRUE(ended) << ended.error();
    for (auto* f : {&hung, &behind}) {
      ASSERT_TRUE(answered(*f));
      EXPECT_EQ(f->get().error(), c.cancelled);
    }
    EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));
    // The good peer never got a socket, so the waiting connect was cancelled before it dialed.
    EXPECT_EQ(good.connection_count(), 0u);
    EXPECT_TRUE(logs.contains("[OBS] Connection attempt cancelled"));
  }
  // A connect that comes after the disconnect runs.
  FakeObsServer good;
  EXPECT_EQ(read(app.invoke("connect_obs_websocket", connect_args(good.port()))), kConnected);
}

TEST_F(ObsTest, GetVersionFailureOrSilenceLeavesVersionsAbsent) {
  // A refused GetVersion and a silent one both let the connect succeed with no versions. In the
  // silent case the connect returns only when the request's wait ends.
  for (auto reply : {FakeObsServer::Reply{false, 205}, FakeObsServer::Reply{.silent = true}}) {
    rt::block_on(reset_obs_client_for_test());
    FakeObsServer obs;
    obs.on_request("GetVersion", [reply](const Json&) { return reply; });
    EXPECT_EQ(read(app.invoke("connect_obs_websocket", connect_args(obs.port()))), status(true, false, nullptr));
  }
}

// Connected to one OBS, then to another whose GetVersion fails or never answers: the connect still
// succeeds, quietly, and from the moment the new connection is taken the status names no version of
// the OBS it left.
TEST_F(ObsTest, ANewConnectionShowsNoVersionsOfTheOBSItReplaced) {
  // The websocket version appears in a "Version { ... }" form built from the server's "5.3.0".
  const Json first_versions = status(true, false, nullptr, "30.0.0", "Version { major: 5, minor: 3, patch: 0 }");
  for (auto reply : {FakeObsServer::Reply{false, 205}, FakeObsServer::Reply{.silent = true}}) {
    SCOPED_TRACE(reply.silent ? "silent" : "refused");
    rt::block_on(reset_obs_client_for_test());
    FakeObsServer first(FakeObsServer::Options{.obs_version = "30.0.0", .websocket_version = "5.3.0"});
    ASSERT_EQ(read(app.invoke("connect_obs_websocket", connect_args(first.port()))), first_versions);
    FakeObsServer second;
    second.on_request("GetVersion", [reply](const Json&) { return reply; });
    // The error-log count taken here lets the test show that the failed GetVersion adds no error
    // line.
    const auto errors = logs.err().size();
    app.clear_emitted();
    auto connect = dispatch("connect_obs_websocket", connect_args(second.port()));
    ASSERT_TRUE(eventually([&] { return second.requests_of("GetVersion").size() == 1; }));
    // While the new GetVersion is still pending, the status already names neither version of the
    // first OBS.
    if (reply.silent) {
      // taken, GetVersion still unanswered
      auto waiting = read(app.invoke("get_obs_connection_status"));
      EXPECT_EQ(waiting["obs_version"], nullptr);
      EXPECT_EQ(waiting["websocket_version"], nullptr);
    }
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read(connect.get()), status(true, false, nullptr));
    EXPECT_EQ(statuses().back(), status(true, false, nullptr));
    EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(true, false, nullptr));
    EXPECT_EQ(read(app.invoke("ping_obs_connection")), Json(true));
    EXPECT_EQ(logs.err().size(), errors);
    EXPECT_FALSE(logs.contains("GetVersion"));
  }
}

// On a bare Connection, Echo hands back its data and an unknown type gives an API error. Slow runs
// out its request time-out, with the type named in the text, and after close every request fails
// with "connection closed".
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

// Spawns the request on the runtime's executor and returns a future, so the test thread can hold
// many requests open at once.
std::future<Result<Json>> start_request(Connection& c, std::string type, Json data = Json::object(),
                                        std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
  return boost::asio::co_spawn(rt::Runtime::get().executor(), c.request(std::move(type), std::move(data), limit),
                               boost::asio::use_future);
}

// Callers on many threads at once: each answer reaches its own caller, and the requests go out in the
// order of their ids.
TEST_F(ObsTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  FakeObsServer obs;
  obs.on_request("Echo", [](const Json& d) { return FakeObsServer::Reply{true, 100, d}; });
  auto c = rt::block_on(Connection::open("127.0.0.1", obs.port(), std::nullopt, kTestWaits));
  ASSERT_TRUE(c) << c.error();
  constexpr int kCallers = 32;
  std::vector<std::future<Result<Json>>> answers;
  // The quoted text checks that quote characters survive the round trip through the wire and back.
  for (int i = 0; i < kCallers; ++i) answers.push_back(start_request(**c, "Echo", {{"n", i}, {"text", "\"quoted\""}}));
  for (int i = 0; i < kCallers; ++i) {
    auto answer = answers[i].get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"n", i}, {"text", "\"quoted\""}}));
  }
  auto sent = obs.requests_of("Echo");
  ASSERT_EQ(sent.size(), std::size_t(kCallers));
  // On a fresh connection, request ids are decimal strings starting at "1", and they leave in send
  // order.
  for (std::size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(sent[k]["requestId"], std::to_string(k + 1));
}

// Each request keeps its own time-out: a shorter one made later ends first, while the longer one waits
// on until the session ends.
TEST_F(ObsTest, EachRequestKeepsItsOwnTimeOut) {
  FakeObsServer obs;
  obs.on_request("Slow", [](const Json&) { return FakeObsServer::Reply{.silent = true}; });
  obs.on_request("Late", [](const Json&) { return FakeObsServer::Reply{.silent = true}; });
  auto c = rt::block_on(Connection::open("127.0.0.1", obs.port(), std::nullopt, kTestWaits));
  ASSERT_TRUE(c) << c.error();
  // A five-minute limit keeps Slow pending while Late, with a 100 ms limit, times out on its own.
  auto slow = start_request(**c, "Slow", Json::object(), std::chrono::minutes(5));
  ASSERT_TRUE(eventually([&] { return obs.requests_of("Slow").size() == 1; }));
  auto late = rt::block_on((*c)->request("Late", Json::object(), std::chrono::milliseconds(100)));
  EXPECT_EQ(late.error(), "request Late timed out");
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  (*c)->close();
  // Close ends the still-pending Slow with the closed text instead of a time-out.
  EXPECT_EQ(slow.get().error(), "connection closed");
}

rt::Task<std::size_t> request_or_give_up(std::shared_ptr<Connection> c) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The race ends when the first side finishes: index 1 means the 50 ms sleep won and the
  // request's wait was abandoned.
  auto raced = co_await (c->request("Slow") || rt::sleep(std::chrono::milliseconds(50)));
  co_return raced.index();
}

// A caller that gives up on its request (it lost a race) ends its wait at once, though the request's
// own time-out is long; the session stays as it was, and the answer that comes after is dropped.
TEST_F(ObsTest, ARequestGivenUpLeavesTheSessionSound) {
  FakeObsServer obs;
  obs.on_request("Slow", [](const Json&) { return FakeObsServer::Reply{.silent = true}; });
  obs.on_request("Echo", [](const Json& d) { return FakeObsServer::Reply{true, 100, d}; });
  // The request time-out is thirty minutes, so the request did not lose the race by timing out.
  const Timeouts long_wait{kTestWaits.handshake, std::chrono::minutes(30)};
  auto c = rt::block_on(Connection::open("127.0.0.1", obs.port(), std::nullopt, long_wait));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(rt::block_on(request_or_give_up(*c)), 1u);
  // The answer to the request given up, under its id.
  obs.push_message({{"op", 7},
                    {"d", {{"requestType", "Slow"}, {"requestId", "1"}, {"requestStatus", {{"result", true}, {"code", 100}}}}}});
  auto echo = rt::block_on((*c)->request("Echo", {{"n", 1}}));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, (Json{{"n", 1}}));
  EXPECT_TRUE((*c)->is_open());
}

// The Hello that the handshake takes, and what it answers with a password to give.
TEST_F(ObsTest, TheHandshakeReadsHelloAsARecord) {
  struct Case {
    const char* name;
    Json hello;
    std::optional<std::string> password;
    std::string refusal;  // empty: identified
    Json authentication = nullptr;  // what Identify carried, null for none
  };
  // A well-formed challenge has its salt and challenge as named string fields.
  const Json challenge = {{"salt", "s"}, {"challenge", "c"}};
  for (const auto& c : std::vector<Case>{
           {"challenge", {{"op", 0}, {"d", {{"authentication", challenge}}}}, "pw", "", auth_string("pw", "s", "c")},
           {"challenge without a password", {{"op", 0}, {"d", {{"authentication", challenge}}}}, std::nullopt, ""},
           {"no data", {{"op", 0}}, "pw", ""},
           {"data by position", {{"op", 0}, {"d", Json::array({challenge})}}, "pw", ""},
           {"null challenge", {{"op", 0}, {"d", {{"authentication", nullptr}}}}, "pw",
            "invalid Hello from OBS: malformed authentication challenge"},
           {"null challenge without a password", {{"op", 0}, {"d", {{"authentication", nullptr}}}}, std::nullopt, ""},
           {"challenge by position", {{"op", 0}, {"d", {{"authentication", Json::array({"s", "c"})}}}}, "pw",
            "invalid Hello from OBS: malformed authentication challenge"},
           {"challenge without its salt", {{"op", 0}, {"d", {{"authentication", {{"challenge", "c"}}}}}}, "pw",
            "invalid Hello from OBS: malformed authentication challenge"},
           {"message by position", Json::array({0, Json::object()}), "pw", "invalid message from OBS: no opcode"},
           {"opcode as text", {{"op", "0"}}, "pw", "invalid message from OBS: no opcode"},
           {"another opcode", {{"op", 2}, {"d", Json::object()}}, "pw", "expected Hello (op 0), got op 2"},
       }) {
    SCOPED_TRACE(c.name);
    FakeObsServer obs(FakeObsServer::Options{.hello = c.hello});
    auto opened = rt::block_on(Connection::open("127.0.0.1", obs.port(), c.password, kTestWaits));
    // A non-empty refusal means open must fail with exactly that text, and there is no Identify to
    // check.
    if (!c.refusal.empty()) {
      EXPECT_EQ(opened.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    auto identify = obs.last_identify();
    ASSERT_TRUE(identify);
    // value() reads a missing authentication field as null, which matches the cases that expect
    // none.
    EXPECT_EQ(identify->value("authentication", Json(nullptr)), c.authentication);
  }
}

// A message that is not one of OBS's records is skipped and the session goes on; an event's intent and
// data in another form read as empty. Each case is followed by an event that does arrive.
TEST_F(ObsTest, UnreadableMessagesAreSkippedAndLooseEventFieldsReadAsEmpty) {
  FakeObsServer obs;
  auto c = rt::block_on(Connection::open("127.0.0.1", obs.port(), std::nullopt, kTestWaits));
  ASSERT_TRUE(c) << c.error();
  // take_events hands over the connection's event receiver, from which next() reads with a
  // ten-second bound.
  auto events = (*c)->take_events();
  ASSERT_TRUE(events) << events.error();
  auto next = [&] { return rt::block_on(rt::with_timeout(events->recv(), std::chrono::seconds(10))); };
  struct Case {
    const char* name;
    Json message;
  };
  for (const auto& skipped : std::vector<Case>{
           {"by position", Json::array({5, {{"eventType", "Skipped"}}})},
           {"data by position", {{"op", 5}, {"d", Json::array({"Skipped"})}}},
           {"no data", {{"op", 5}}},
           {"opcode as text", {{"op", "5"}, {"d", {{"eventType", "Skipped"}}}}},
           {"event type not text", {{"op", 5}, {"d", {{"eventType", 7}}}}},
       }) {
    SCOPED_TRACE(skipped.name);
    obs.push_message(skipped.message);
    // Each skipped message is followed by an After event. Receiving After next proves the skipped
    // message produced no event and the session kept reading.
    obs.push_event("After", {{"k", 1}}, 4);
    auto after = next();
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->event_type, "After");
    EXPECT_EQ((*after)->event_intent, 4);
    EXPECT_EQ((*after)->event_data, (Json{{"k", 1}}));
  }
  // Text for the intent reads as 0 and an array for the data reads as an empty object, but the
  // event still arrives.
  obs.push_message({{"op", 5}, {"d", {{"eventType", "Loose"}, {"eventIntent", "all"}, {"eventData", Json::array({1})}}}});
  auto loose = next();
  ASSERT_TRUE(loose && *loose);
  EXPECT_EQ((*loose)->event_type, "Loose");
  EXPECT_EQ((*loose)->event_intent, 0);
  EXPECT_EQ((*loose)->event_data, Json::object());
  // A request still succeeds after all the unreadable messages.
  EXPECT_TRUE(rt::block_on((*c)->request("GetVersion")));
}

// Each failed step of the diagnostic gets its own header and follow-up text. A success lists the
// versions, platform and available requests.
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
  // These values come from the fake server's defaults.
  EXPECT_EQ(read(ok),
            "✅ Connection successful!\nOBS Version: 31.0.2\nWebSocket Version: Version { major: 5, minor: 5, patch: 6 "
            "}\nPlatform: debian\nAvailable Requests: GetVersion, GetSceneItemList, GetSceneItemSource");
  EXPECT_TRUE(logs.contains("[OBS Diagnostic] WebSocket handshake successful!"));
  // The diagnostic emits nothing and leaves the connection status untouched.
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_EQ(read(app.invoke("get_obs_connection_status")), status(false, false, nullptr));

  // When GetVersion is refused, the diagnostic still answers with a success value carrying the API
  // error text.
  obs.on_request("GetVersion", [](const Json&) { return FakeObsServer::Reply{false, 207}; });
  EXPECT_EQ(read(app.invoke("test_obs_connection", {{"host", "127.0.0.1"}, {"port", obs.port()}})),
            "✅ Connected but failed to get version: API error: NotReady");
}

TEST_F(ObsTest, ArgumentsAreReadByTheBridgeRules) {
  // 70000 does not fit a port's 0..65535 range, so argument reading rejects it before the command
  // runs and logs anything.
  auto r = app.invoke("connect_obs_websocket", {{"host", "127.0.0.1"}, {"port", 70000}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("invalid args `port` for command `connect_obs_websocket`: "));
  EXPECT_FALSE(logs.contains("[OBS Command]"));
}

}  // namespace
}  // namespace kelvane::obs
