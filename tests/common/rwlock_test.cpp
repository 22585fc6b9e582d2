/*
 * Tests AsyncRwLock: shared readers and a single writer through try_read and try_write, a queued
 * writer served before readers that come later, a counter kept exact by 200 interleaved tasks, and
 * a timed-out waiter leaving the queue. Guards are released by reset or by leaving scope, and the
 * asynchronous cases wait on results with eventually.
 */
#include "common/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/eventually.h"

using namespace kelvane;
using namespace std::chrono_literals;
using kelvane::testing::eventually;

TEST(AsyncRwLock, ReadersShareWritersExclude) {
  rt::AsyncRwLock<int> lock(0);
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  EXPECT_TRUE(r1 && r2);
  // Two readers hold the lock, so a writer is refused; once both are reset the writer gets in and
  // in turn shuts readers out.
  EXPECT_FALSE(lock.try_write());
  r1.reset();
  r2.reset();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  **w = 5;
  EXPECT_FALSE(lock.try_read());
}

// A writer that queues behind a reader is served before readers that come after it.
TEST(AsyncRwLock, FairUnderContention) {
  rt::AsyncRwLock<std::vector<std::string>> lock;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard lk(order_mutex);
    order.push_back(std::move(s));
  };
  // The test holds this first read itself, so the writer spawned next must queue behind it.
  auto first = lock.try_read();
  ASSERT_TRUE(first);
  std::atomic<int> done = 0;
  rt::spawn([](rt::AsyncRwLock<std::vector<std::string>>& l, decltype(note)& note, std::atomic<int>& d) -> rt::Task<void> {
    {
      auto g = co_await l.write();
      note("writer");
    }
    ++d;  // counted once the lock is given back, so the test may end
  }(lock, note, done));
  // The writer is queued once a new reader is refused; readers spawned before that would not come after it.
  ASSERT_TRUE(eventually([&] { return !lock.try_read(); }));
  std::atomic<int> asking = 0;
  for (int i = 0; i < 3; ++i) {
    rt::spawn([](rt::AsyncRwLock<std::vector<std::string>>& l, decltype(note)& note, std::atomic<int>& d,
                 std::atomic<int>& asking) -> rt::Task<void> {
      {
        ++asking;
        auto g = co_await l.read();
        note("reader");
      }
      ++d;
    }(lock, note, done, asking));
  }
  ASSERT_TRUE(eventually([&] { return asking.load() == 3; }));
  // All three readers have started asking, yet none got in, because the queued writer is ahead of
  // them.
  EXPECT_TRUE(order.empty());
  first.reset();
  // Releasing the first read lets the writer and then the three readers finish, bringing done to
  // 4.
  ASSERT_TRUE(eventually([&] { return done.load() == 4; }));
  EXPECT_EQ(order.front(), "writer");
}

TEST(AsyncRwLock, ManyTasksKeepTheCountRight) {
  rt::AsyncRwLock<long> lock(0);
  std::atomic<int> done = 0;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    rt::spawn([](rt::AsyncRwLock<long>& l, std::atomic<int>& d, int i) -> rt::Task<void> {
      // One task in three reads and the rest write; each writer reads the value, sleeps, then
      // stores v + 1, so any overlap between writers would lose an update.
      if (i % 3 == 0) {
        auto g = co_await l.read();
        co_await rt::sleep(100us);
      } else {
        auto g = co_await l.write();
        long v = *g;
        co_await rt::sleep(100us);  // held across a suspension
        *g = v + 1;
      }
      ++d;
    }(lock, done, i));
  }
  ASSERT_TRUE(eventually([&] { return done.load() == kTasks; }, 20s));
  auto r = lock.try_read();
  ASSERT_TRUE(r);
  int writers = 0;
  for (int i = 0; i < kTasks; ++i) writers += i % 3 != 0;
  // Among i in 0..199, i % 3 == 0 holds for 67 values, so 133 writers and the value must end at
  // 133.
  EXPECT_EQ(**r, writers);
}

namespace {
rt::Task<void> read_once(rt::AsyncRwLock<int>& l) { auto g = co_await l.read(); }
}  // namespace

TEST(AsyncRwLock, TimedOutWaiterLeavesTheQueue) {
  rt::AsyncRwLock<int> lock;
  auto held = lock.try_write();
  // The writer is held, so the read can only time out; a free lock afterwards shows the withdrawn
  // reader left no entry in the queue.
  auto r = rt::block_on(rt::with_timeout(read_once(lock), 20ms));
  EXPECT_EQ(r.error(), "timed out");
  held.reset();
  EXPECT_TRUE(lock.try_write());
}
