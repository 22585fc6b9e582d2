// The polling task against the fake game client: a running match moves the thirteen parameters, a
// failed poll reports disconnected, and only one task of the newest start keeps polling.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "lol_fixture.h"
#include "mox_parameters/controllers/lol/lol_manager.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::lol::test {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeApp;
using kelvane::testing::FakeLiveClient;
using kelvane::testing::LogCapture;

// Time that jumps to the end of every wait: the task polls as fast as its schedule lets it, and the
// schedule alone decides how far apart the polls are.
class JumpingClock final : public PollClock {
 public:
  time_point now() override { return time_point(std::chrono::nanoseconds(ns_.load())); }
  rt::Task<void> sleep_until(time_point at) override {
    auto want = at.time_since_epoch().count();
    auto had = ns_.load();
    while (want > had && !ns_.compare_exchange_weak(had, want)) {
    }
    co_return;
  }

 private:
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// Our sockets to `port` still ESTABLISHED or in CLOSE-WAIT (the peer closed, we did not).
std::size_t held_sockets_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t held = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    auto colon = remote.find(':');
    if (colon == std::string::npos || std::stoul(remote.substr(colon + 1), nullptr, 16) != port) continue;
    if (state == "01" || state == "08") ++held;
  }
  return held;
}

class LoLPolling : public ::testing::Test {
 protected:
  ~LoLPolling() override { EXPECT_TRUE(eventually([] { return live_polling_tasks() == 0; })); }

  std::shared_ptr<LoLManager> manager(std::shared_ptr<PollClock> clock = steady_poll_clock()) {
    auto m = LoLManager::create(app, address_of(fake), std::move(clock));
    EXPECT_TRUE(m.has_value());
    return *m;
  }
  // Waits for a "lol-status" whose `connected` is `connected`, emitted after the first `after` events.
  bool status_after(std::size_t after, bool connected) {
    return eventually([&] {
      auto all = app.emitted();
      for (std::size_t i = after; i < all.size(); ++i)
        if (all[i].event == "lol-status" && all[i].payload["connected"] == connected) return true;
      return false;
    });
  }

  FakeApp app;
  FakeLiveClient fake;
};

TEST_F(LoLPolling, ARunningMatchMovesTheParameters) {
  LogCapture log;
  fake.reply_with({.body = kInGame});
  auto m = manager();
  rt::block_on(m->start_monitoring());
  EXPECT_TRUE(rt::block_on(m->is_running()));
  ASSERT_TRUE(status_after(0, true));

  auto first = app.emitted();
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0].event, "lol-data");
  EXPECT_EQ(first[1].event, "mox_parameter_request");
  EXPECT_EQ(first[2].event, "lol-status");
  const Json values = first[0].payload;
  ASSERT_EQ(values.size(), 13u);
  EXPECT_EQ(values[0], (Json{{"id", "KLVN_LOL_Health"}, {"value", 0.5}, {"weight", nullptr}, {"face_found", nullptr}}));
  EXPECT_EQ(values[1]["value"], 0.25);
  EXPECT_EQ(values[2]["value"], 6.0);
  EXPECT_EQ(values[3]["value"], 2.0);
  EXPECT_EQ(values[6]["value"], 800.0);
  EXPECT_EQ(values[9]["value"], 3.0);
  EXPECT_EQ(first[1].payload,
            (Json{{"type", "inject_parameter_values"}, {"data", {{"face_found", false}, {"parameter_values", values}}}}));
  EXPECT_EQ(first[2].payload,
            (Json{{"connected", true}, {"in_game", true}, {"champion_name", "Ahri"}, {"game_time", 321.5}}));
  EXPECT_TRUE(log.contains("[LoL] Game connected - switching to fast polling (100ms)"));

  // Fast polling: the champion's death reaches the avatar on a later poll.
  fake.reply_with({.body = kDead});
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : app.emitted("lol-data"))
      if (e.payload[7]["value"] == 1.0 && e.payload[8]["value"] == 23.5) return true;
    return false;
  }));

  // Stopping while fast ends the task at its next tick.
  rt::block_on(m->stop_monitoring());
  EXPECT_FALSE(rt::block_on(m->is_running()));
}

// Fast polls share one connection; when the game client closes it while idle, the next poll goes
// out on a new one and the match never reads as disconnected.
TEST_F(LoLPolling, FastPollsKeepOneConnectionAndOutliveItsClose) {
  fake.reply_with({.body = kInGame});
  auto m = manager();
  rt::block_on(m->start_monitoring());
  auto snapshots_after = [&](std::size_t after, std::size_t n) {
    return eventually([&] { return app.emitted("lol-data").size() >= after + n; });
  };
  ASSERT_TRUE(snapshots_after(0, 5));
  EXPECT_EQ(fake.connections(), 1u);

  const std::size_t before = app.emitted().size(), snapshots = app.emitted("lol-data").size();
  fake.close_idle();
  ASSERT_TRUE(snapshots_after(snapshots, 5));
  EXPECT_EQ(fake.connections(), 2u);
  auto all = app.emitted();
  for (std::size_t i = before; i < all.size(); ++i)
    if (all[i].event == "lol-status") EXPECT_EQ(all[i].payload["connected"], true);
  rt::block_on(m->stop_monitoring());
}

TEST_F(LoLPolling, TheEndOfTheMatchSwitchesToSlowPollingAndReportsDisconnected) {
  LogCapture log;
  fake.reply_with({.body = kInGame});
  auto m = manager();
  rt::block_on(m->start_monitoring());
  ASSERT_TRUE(status_after(0, true));

  // One disconnected status per failed poll, nothing injected.
  fake.reply_with({.status = 404});
  ASSERT_TRUE(status_after(0, false));
  auto all = app.emitted();
  auto failed = std::find_if(all.begin(), all.end(),
                             [](const auto& e) { return e.event == "lol-status" && e.payload["connected"] == false; });
  EXPECT_EQ(failed->payload,
            (Json{{"connected", false}, {"in_game", false}, {"champion_name", nullptr}, {"game_time", 0.0}}));
  for (auto it = failed; it != all.end(); ++it) EXPECT_EQ(it->event, "lol-status");
  EXPECT_TRUE(log.contains("[LoL] Game disconnected - switching to slow polling (5000ms)"));
  EXPECT_TRUE(eventually([&] { return log.contains("LoL API error: HTTP error: 404 Not Found"); }));
  rt::block_on(m->stop_monitoring());
  // The stop takes effect at the next slow tick.
  EXPECT_TRUE(eventually([] { return live_polling_tasks() == 0; }, std::chrono::milliseconds(2 * kSlowPoll)));
}

// A game client that answers every other poll: each switch of period would poll at once, back to
// back. One switch in a slow period polls at once; the others wait one fast period.
TEST_F(LoLPolling, AFlappingGameClientIsPolledAtTheFastRateAtMost) {
  auto clock = std::make_shared<JumpingClock>();
  // The fake outlives this body and a poll may still reach it once the body has returned (the
  // fixture waits for the task to end): what its script touches is shared, not on this stack.
  struct Seen {
    std::mutex mutex;
    std::vector<PollClock::time_point> polls;
  };
  auto seen = std::make_shared<Seen>();
  constexpr std::size_t kPolls = 150;  // past two slow periods of flapping
  fake.reply_by([seen, clock](std::size_t n) {
    std::lock_guard lk(seen->mutex);
    seen->polls.push_back(clock->now());
    return n % 2 == 1 ? FakeLiveClient::Reply{.body = kInGame} : FakeLiveClient::Reply{.status = 404};
  });
  LogCapture log;  // a line for each failed poll
  auto m = manager(clock);
  rt::block_on(m->start_monitoring());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(seen->mutex);
    return seen->polls.size() >= kPolls;
  }, std::chrono::seconds(60)));
  rt::block_on(m->stop_monitoring());
  std::lock_guard lk(seen->mutex);
  const auto& polls = seen->polls;
  std::vector<PollClock::time_point> at_once;
  for (std::size_t i = 1; i < kPolls; ++i) {
    auto gap = polls[i] - polls[i - 1];
    if (gap == std::chrono::steady_clock::duration::zero()) {
      at_once.push_back(polls[i]);
      continue;
    }
    EXPECT_EQ(gap, kFastPoll) << "poll " << i;
  }
  ASSERT_GE(at_once.size(), 2u);
  for (std::size_t i = 1; i < at_once.size(); ++i) EXPECT_GE(at_once[i] - at_once[i - 1], kSlowPoll) << i;
}

// The stop lets go of the game client's connection: none is left open, nor half closed once the
// game client closes its side.
TEST_F(LoLPolling, AStopClosesTheKeptConnection) {
  fake.reply_with({.body = kInGame});
  auto m = manager();
  rt::block_on(m->start_monitoring());
  ASSERT_TRUE(eventually([&] { return app.emitted("lol-data").size() >= 3; }));
  rt::block_on(m->stop_monitoring());
  EXPECT_TRUE(eventually([&] { return fake.open_connections() == 0; }));
  fake.close_idle();
  EXPECT_TRUE(eventually([&] { return held_sockets_to(fake.port()) == 0; }));
}

TEST_F(LoLPolling, ALaterStartTakesOverFromAnEarlierTask) {
  fake.reply_with({.body = kInGame});
  auto first = manager();
  auto second = manager();
  rt::block_on(first->start_monitoring());
  ASSERT_TRUE(status_after(0, true));
  rt::block_on(first->start_monitoring());  // already running: no second task
  rt::block_on(second->start_monitoring());
  // The first manager's flag is still set, yet its task gives way.
  EXPECT_TRUE(eventually([] { return live_polling_tasks() == 1; }));
  EXPECT_TRUE(rt::block_on(first->is_running()));
  rt::block_on(second->stop_monitoring());
}

TEST_F(LoLPolling, NoGameClientIsQuietlyDisconnected) {
  LogCapture log;
  std::shared_ptr<LoLManager> m;
  {
    FakeLiveClient gone;
    auto made = LoLManager::create(app, address_of(gone));
    ASSERT_TRUE(made.has_value());
    m = *made;
  }
  rt::block_on(m->start_monitoring());
  ASSERT_TRUE(status_after(0, false));
  rt::block_on(m->stop_monitoring());
  EXPECT_TRUE(app.emitted("lol-data").empty());
  EXPECT_TRUE(log.err().empty());
  // The stop takes effect at the next slow tick.
  EXPECT_TRUE(eventually([] { return live_polling_tasks() == 0; }, std::chrono::milliseconds(2 * kSlowPoll)));
}

}  // namespace
}  // namespace kelvane::lol::test
