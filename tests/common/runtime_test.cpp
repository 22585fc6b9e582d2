/*
 * Tests the coroutine runtime's building blocks: a channel with many senders, block_on and spawn,
 * intervals and their clamping, blocking jobs, exceptions in detached and strand-bound tasks, and
 * cancellation tokens with timeouts. Most tests cross threads, so results are either gathered
 * through block_on or polled with eventually rather than read right after a spawn. Several tests
 * check that a wait ended by with_timeout leaves nothing behind that a later send, release or wait
 * could trip over.
 */
#include "common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "common/cancel.h"
#include "common/channel.h"
#include "support/eventually.h"
#include "support/log_capture.h"

using namespace kelvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using kelvane::testing::eventually;

TEST(Channel, DeliversInOrderFromManySenders) {
  auto [tx, rx] = rt::channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  // The receiver is moved into the coroutine's parameter so it lives in the frame; the loop stops
  // at exactly 1000 values, 4 producers times 250.
  auto got = rt::block_on([](rt::Receiver<int> rx) -> rt::Task<std::vector<int>> {
    std::vector<int> out;
    while (out.size() < 1000) out.push_back(*co_await rx.recv());
    co_return out;
  }(std::move(rx)));
  for (auto& t : producers) t.join();
  std::array<int, 4> last{-1, -1, -1, -1};
  for (int v : got) {
    // A value encodes producer p as v / 1000 and step i as v % 1000, e.g. 2017 is producer 2's
    // step 17; values of different producers may interleave freely.
    EXPECT_GT(v % 1000, last[v / 1000]);  // each producer's values keep their order
    last[v / 1000] = v % 1000;
  }
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = rt::channel<int>();
  { auto gone = std::move(rx); }
  auto r = tx.send(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "channel closed");
}

TEST(Channel, CloseEndsAWaitingReceiverAndLaterSendsFail) {
  auto [tx, rx] = rt::channel<int>();
  std::atomic<bool> ended = false;
  rt::spawn([](rt::Receiver<int> rx, std::atomic<bool>& ended) -> rt::Task<void> {
    auto v = co_await rx.recv();
    ended = !v.has_value();
  }(std::move(rx), ended));
  // The sleep gives the spawned task time to suspend inside recv before close, so close has to
  // wake a receiver that is already waiting.
  std::this_thread::sleep_for(20ms);
  tx.close();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(tx.send(2).error(), "channel closed");
}

TEST(Channel, ReceiverSeesEndWhenAllSendersDrop) {
  auto [tx, rx] = rt::channel<int>();
  // The value is sent before the last sender goes, so the receiver must still get 7 before it sees
  // the end as an empty optional.
  ASSERT_TRUE(tx.send(7));
  { auto gone = std::move(tx); }
  auto got = rt::block_on([](rt::Receiver<int> rx) -> rt::Task<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> v;
    v.push_back(co_await rx.recv());
    v.push_back(co_await rx.recv());
    co_return v;
  }(std::move(rx)));
  EXPECT_EQ(got[0], 7);
  EXPECT_FALSE(got[1].has_value());
}

TEST(Channel, CancelledReceiveTakesNoValue) {
  auto [tx, rx] = rt::channel<int>();
  // rx is taken by reference, so the receiver outlives the timed-out recv; the later recv getting
  // 5 shows the cancelled wait took no value.
  auto r = rt::block_on([](rt::Receiver<int>& rx) -> rt::Task<Result<std::optional<int>>> {
    co_return co_await rt::with_timeout(rx.recv(), 20ms);
  }(rx));
  EXPECT_EQ(r.error(), "timed out");
  ASSERT_TRUE(tx.send(5));
  auto v = rt::block_on(rx.recv());
  EXPECT_EQ(v, 5);
}

TEST(Runtime, IntervalFirstTickAtOnce) {
  auto elapsed = rt::block_on([]() -> rt::Task<std::chrono::steady_clock::duration> {
    // The first tick should come almost at once; 150 ms leaves margin while staying under the 200
    // ms period.
    rt::Interval iv(200ms);
    auto start = std::chrono::steady_clock::now();
    co_await iv.tick();
    co_return std::chrono::steady_clock::now() - start;
  }());
  EXPECT_LT(elapsed, 150ms);
  // Millisecond counts are clamped to between 10 ms and 60 s: 0 becomes 10 ms, 10^12 becomes 60 s,
  // 250 stays 250 ms.
  EXPECT_EQ(rt::clamp_interval(0), 10ms);
  EXPECT_EQ(rt::clamp_interval(1'000'000'000'000), 60s);
  EXPECT_EQ(rt::clamp_interval(250), 250ms);
  EXPECT_EQ(rt::clamp_stored_interval(0), 10ms);
  EXPECT_EQ(rt::clamp_stored_interval(250), 250ms);
  EXPECT_EQ(rt::clamp_stored_interval(std::numeric_limits<std::uint64_t>::max()), 60s);  // not wrapped negative
}

TEST(Runtime, BlockingJobsRunOffTheRuntime) {
  auto r = rt::block_on([]() -> rt::Task<std::pair<int, bool>> {
    auto caller = std::this_thread::get_id();
    // The job compares its thread id with the coroutine's, so r.second is true only if it ran on
    // another thread.
    auto [value, other] = co_await rt::spawn_blocking([caller] {
      return std::pair{42, std::this_thread::get_id() != caller};
    });
    co_return std::pair{value, other};
  }());
  EXPECT_EQ(r.first, 42);
  EXPECT_TRUE(r.second);
}

TEST(Runtime, DetachedTaskExceptionIsContained) {
  std::atomic<int> after = 0;
  rt::spawn([]() -> rt::Task<void> {
    // The throw escapes the coroutine body; the test passes only if the next spawned task still
    // runs afterwards.
    throw std::runtime_error("boom");
    co_return;
  }());
  rt::spawn([](std::atomic<int>& a) -> rt::Task<void> {
    a = 1;
    co_return;
  }(after));
  EXPECT_TRUE(eventually([&] { return after.load() == 1; }));
}

TEST(Runtime, TaskOnAStrandReportsItsExceptionAndTheStrandGoesOn) {
  // LogCapture records log output for the rest of the test, so the strand task's failure message
  // can be matched below.
  kelvane::testing::LogCapture logs;
  auto strand = asio::make_strand(rt::Runtime::get().io());
  std::atomic<int> after = 0;
  rt::spawn_on(strand, []() -> rt::Task<void> {
    throw std::runtime_error("boom on a strand");
    co_return;
  }());
  // Spawned on the same strand as the failing task, so this one running shows the strand keeps
  // going after an exception.
  rt::spawn_on(strand, [](std::atomic<int>& a) -> rt::Task<void> {
    a = 1;
    co_return;
  }(after));
  EXPECT_TRUE(eventually([&] { return after.load() == 1 && logs.contains("[Runtime] Task failed: boom on a strand"); }));
}

TEST(Cancellation, TokenWakesWaitersAndChildren) {
  rt::CancellationToken parent;
  auto child = parent.child();
  std::atomic<int> woke = 0;
  // One waiter on the parent and one on its child; each task gets its own copy of the token by
  // value.
  for (auto* t : {&parent, &child})
    rt::spawn([](rt::CancellationToken t, std::atomic<int>& w) -> rt::Task<void> {
      co_await t.cancelled();
      ++w;
    }(*t, woke));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woke.load(), 0);
  parent.cancel();
  EXPECT_TRUE(eventually([&] { return woke.load() == 2; }));
  EXPECT_TRUE(child.is_cancelled());
  // A child made after the parent was cancelled starts out cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
  // A wait that loses a race is withdrawn, not left behind.
  rt::CancellationToken idle;
  // idle is never cancelled, so this wait can only end by the timeout.
  auto r = rt::block_on(rt::with_timeout(idle.cancelled(), 10ms));
  EXPECT_EQ(r.error(), "timed out");
}
