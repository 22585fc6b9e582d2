/*
 * Drives the EventSub commands through the app's command table against a fake EventSub service.
 * Each case starts, stops or queries a session, then checks the fake's Helix requests, the shared
 * manager slot and the log lines. SetUp registers the slot with the app's registry before it
 * registers the commands, which it points at the fake with short waits. TearDown always stops, so
 * no session outlives a case.
 */
#include <gtest/gtest.h>

#include <future>

#include "fakes/twitch/eventsub/fake_eventsub_service.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "twitch/eventsub/eventsub_commands.h"
#include "twitch/eventsub/eventsub_slot.h"
#include "twitch/eventsub_session_fixture.h"

namespace kelvane::twitch {
namespace {

using testing::eventually;

class EventSubCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app->registry.manage(slot);
    EventSubCommandConfig config;
    // Fails with client_id_error when a case sets it and otherwise answers a fixed id, so a case
    // can fail the start before any session opens.
    config.client_id = [this](AppHandle&) -> Result<std::string> {
      if (client_id_error) return fail(*client_id_error);
      return std::string("client-1");
    };
    // Every connection goes to the fake service, which is trusted through its own CA PEM.
    config.options.endpoints = {fake.url(), "127.0.0.1", fake.port(), fake.ca_pem()};
    config.options.timing = fixtures::short_waits();
    register_eventsub_commands(app->commands, std::move(config));
  }
  // Stops whatever a case left running; with nothing started the stop still succeeds, as the first
  // case shows.
  void TearDown() override { app->invoke("stop_twitch_eventsub"); }

  CommandResult start(const std::string& user) {
    return app->invoke("start_twitch_eventsub", {{"accessToken", "token-" + user}, {"userId", user}});
  }
  bool connected() {
    auto r = app->invoke("get_twitch_eventsub_status");
    return r && *r == OJson(true);
  }
  // Ids of deleted subscriptions, taken as the rest of each DELETE target after id=, so a target
  // ending id=abc gives abc.
  std::vector<std::string> deleted() const {
    std::vector<std::string> out;
    for (const auto& r : fake.helix_requests())
      if (r.method == "DELETE") out.push_back(r.target.substr(r.target.find("id=") + 3));
    return out;
  }
  // Count of the subscription creations the fake has seen.
  std::size_t posts() const {
    auto all = fake.helix_requests();
    return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.method == "POST"; });
  }

  testing::FakeEventSubService fake;
  std::shared_ptr<testing::FakeApp> app = fixtures::lasting_app();
  std::shared_ptr<TwitchEventSubManagerSlot> slot = std::make_shared<TwitchEventSubManagerSlot>();
  std::optional<std::string> client_id_error;
  testing::LogCapture logs;
};

TEST_F(EventSubCommands, StatusAndStopWithNothingStarted) {
  EXPECT_FALSE(connected());
  auto r = app->invoke("stop_twitch_eventsub");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, OJson(nullptr));
  EXPECT_EQ(logs.out(), (std::vector<std::string>{"[TwitchEventSub] Stopping EventSub connection...",
                                                  "[TwitchEventSub] No EventSub manager to stop"}));
}

TEST_F(EventSubCommands, AStartConnectsAndAStopDeletesTheSubscriptionsAndEmptiesTheSlot) {
  ASSERT_TRUE(start("user-1"));
  // Ten POSTs per started session; the manager in the slot must also list all ten ids before the
  // stop, so that the stop has every one of them to delete.
  ASSERT_TRUE(eventually([&] { return connected() && posts() == 10; }));
  ASSERT_TRUE(eventually([&] { return (**slot->lock())->get()->subscription_ids().size() == 10; }));
  ASSERT_TRUE(app->invoke("stop_twitch_eventsub"));
  EXPECT_EQ(deleted().size(), 10u);
  EXPECT_FALSE(connected());
  EXPECT_FALSE(**slot->lock());
  EXPECT_TRUE(logs.contains("[TwitchEventSub] EventSub stopped successfully"));
  // The access token never reaches a log line.
  for (const auto& line : logs.out()) EXPECT_EQ(line.find("token-user-1"), std::string::npos) << line;
}

TEST_F(EventSubCommands, AStartForTheConnectedUserChangesNothingButAnotherUserReplacesTheSession) {
  ASSERT_TRUE(start("user-1"));
  ASSERT_TRUE(eventually([&] { return connected() && (**slot->lock())->get()->subscription_ids().size() == 10; }));
  // The stored manager itself, kept to compare by identity after each later start.
  auto first = (**slot->lock()).value();

  ASSERT_TRUE(start("user-1"));
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Already connected"));
  EXPECT_EQ((**slot->lock()).value(), first);
  // No second session was opened on the fake.
  EXPECT_EQ(fake.sessions(), 1u);

  ASSERT_TRUE(start("user-2"));
  // The first session went, with its subscriptions, before the second was stored.
  EXPECT_EQ(deleted().size(), 10u);
  EXPECT_FALSE(first->is_connected());
  EXPECT_NE((**slot->lock()).value(), first);
  // Twenty POSTs: ten for each user's session.
  ASSERT_TRUE(eventually([&] { return connected() && posts() == 20; }));
  auto last = Json::parse(fake.helix_requests().back().body);
  EXPECT_EQ(last["condition"]["broadcaster_user_id"], "user-2");
}

TEST_F(EventSubCommands, AStartDuringAStopWaitsForThatStopAndDeletesNothingAgain) {
  // DELETEs are answered 204 but held until release_held, so the stop stays under way; every other
  // request gets the fake's usual confirmation.
  fake.on_helix([](const testing::FakeEventSubService::HelixRequest& r, std::size_t n) {
    if (r.method == "DELETE") return testing::FakeEventSubService::HelixReply{.status = 204, .held = true};
    return testing::FakeEventSubService::confirmed(n);
  });
  ASSERT_TRUE(start("user-1"));
  ASSERT_TRUE(eventually([&] { return connected() && (**slot->lock())->get()->subscription_ids().size() == 10; }));
  auto stopping = std::async(std::launch::async, [&] { return app->invoke("stop_twitch_eventsub"); });
  // All ten deletes have reached the fake, so the stop is surely in progress when the second start
  // is sent.
  ASSERT_TRUE(eventually([&] { return deleted().size() == 10; }));
  auto starting = std::async(std::launch::async, [&] { return start("user-2"); });
  EXPECT_TRUE(
      eventually([&] { return logs.contains("[TwitchEventSub] A stop is already under way; waiting for it"); }));
  fake.release_held();
  EXPECT_TRUE(stopping.get());
  EXPECT_TRUE(starting.get());
  // Still ten: the start that waited deleted nothing again.
  EXPECT_EQ(deleted().size(), 10u);
  ASSERT_TRUE(eventually([&] { return connected() && posts() == 20; }));
  // the new manager was made only once the stop had ended
  auto out = logs.out();
  // The creation line is searched for only from the stop line onward, so it must have come after
  // it.
  auto stopped = std::find(out.begin(), out.end(), "[TwitchEventSub] EventSub manager stopped");
  EXPECT_NE(std::find(stopped, out.end(), "[TwitchEventSub] Creating EventSub manager with credentials..."), out.end());
}

TEST_F(EventSubCommands, APoisonedSlotFailsEveryCommand) {
  // With the slot poisoned, each command fails on its lock with the same text, and no session is
  // opened.
  slot->poison_for_test();
  for (const char* name : {"start_twitch_eventsub", "stop_twitch_eventsub", "get_twitch_eventsub_status"}) {
    SCOPED_TRACE(name);
    auto r = app->invoke(name, {{"accessToken", "t"}, {"userId", "u"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to lock EventSub state: poisoned lock: another task failed inside");
  }
  EXPECT_EQ(fake.sessions(), 0u);
}

TEST_F(EventSubCommands, ASlotPoisonedWhileStartingCancelsTheNewSessionBeforeFailing) {
  // Poisons the slot just as the start logs that it is connecting, so a session is already under
  // way when the start goes to store it: that session is cancelled and ends, and it is never
  // stored.
  logs.on_line([this](std::string_view line) {
    if (line == "[TwitchEventSub] Starting connection to official Twitch EventSub") slot->poison_for_test();
  });
  auto r = start("user-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to lock EventSub state: poisoned lock: another task failed inside");
  EXPECT_TRUE(logs.contains("[TwitchEventSub] Cancellation signal sent"));
  EXPECT_TRUE(eventually([&] { return logs.contains("[TwitchEventSub] Background task completed successfully"); }));
  EXPECT_FALSE(logs.contains("[TwitchEventSub] EventSub manager stored in app state"));
}

TEST_F(EventSubCommands, AMissingClientIdFailsTheStartAndLeavesTheSlotAlone) {
  // The client id error comes back prefixed by the OAuth step, the slot stays empty and no session
  // is opened.
  client_id_error = "TWITCH_CLIENT_ID not found in environment variables or compile-time constants";
  auto r = start("user-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to create OAuth instance: TWITCH_CLIENT_ID not found in environment variables or compile-time "
            "constants");
  EXPECT_FALSE(**slot->lock());
  EXPECT_EQ(fake.sessions(), 0u);
}

}  // namespace
}  // namespace kelvane::twitch
