#include "common/polling_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>

using namespace kelvane;
using namespace std::chrono_literals;

namespace {

// Pauses until told to stop, however long its pause.
void pause_until_stopped(std::stop_token stop, std::atomic<bool>& ended) {
  while (pause_for(stop, 1h)) {
  }
  ended = true;
}

}  // namespace

TEST(PollingThread, ItsOwnerLettingGoStopsItMidPauseAndWaitsForItsEnd) {
  std::atomic<int> live{0};
  std::atomic<bool> ended{false};
  {
    PollingThread thread([&](std::stop_token stop) { pause_until_stopped(stop, ended); }, &live);
    EXPECT_EQ(live.load(), 1);
  }
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(live.load(), 0);
}

TEST(PollingThread, CountsItsThreadUntilTheBodyHasLetGoOfWhatItHeld) {
  std::atomic<int> live{0};
  int live_at_release = -1;
  {
    std::shared_ptr<int> held(new int(0), [&](int* p) {
      live_at_release = live.load();
      delete p;
    });
    PollingThread thread([held = std::move(held)](std::stop_token) {}, &live);
    thread.join();
  }
  EXPECT_EQ(live_at_release, 1);
  EXPECT_EQ(live.load(), 0);
}

TEST(PollingThread, AMoveAssignmentJoinsTheThreadItReplaces) {
  std::atomic<bool> first_ended{false}, second_ended{false};
  PollingThread thread([&](std::stop_token stop) { pause_until_stopped(stop, first_ended); });
  thread = PollingThread([&](std::stop_token stop) { pause_until_stopped(stop, second_ended); });
  EXPECT_TRUE(first_ended.load());
  EXPECT_FALSE(second_ended.load());
  thread.join();
  EXPECT_TRUE(second_ended.load());
}

// In a child process: the end of the process closes the owner for good.
TEST(PollingThreadDeathTest, TheEndOfTheProcessJoinsEveryThreadAndStartsNoMore) {
  EXPECT_EXIT(
      {
        std::atomic<bool> handed_ended{false};
        std::atomic<bool> held_ended{false};
        PollingThread([&](std::stop_token stop) { pause_until_stopped(stop, handed_ended); }).hand_to_process();
        PollingThread held([&](std::stop_token stop) { pause_until_stopped(stop, held_ended); });
        PollingThread::join_all();
        bool refused = false;
        try {
          PollingThread late([](std::stop_token) {});
        } catch (const std::system_error&) {
          refused = true;
        }
        std::_Exit(handed_ended && held_ended && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
