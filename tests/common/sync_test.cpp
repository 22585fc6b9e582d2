/*
 * Tests sync::Mutex poisoning: a guard that is dropped while its holder leaves by exception
 * poisons the mutex, and from then on lock and try_lock return an error instead of a guard.
 */
#include "common/sync.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvane;

TEST(PoisonMutex, HolderLeavingByExceptionPoisons) {
  sync::Mutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    **g = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto again = m.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonMutex, GuardCreatedDuringUnwindingDoesNotPoison) {
  sync::Mutex<int> m;
  // The guard exists only inside a destructor that runs during unwinding; the mutex must not end
  // up poisoned by it.
  struct Cleanup {
    sync::Mutex<int>* m;
    ~Cleanup() {
      auto g = m->lock();  // taken and released while an exception is in flight
    }
  };
  try {
    Cleanup c{&m};
    throw std::runtime_error("boom");
  } catch (...) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(PoisonMutex, TestPoisonAndTryLock) {
  sync::Mutex<int> m;
  {
    auto held = m.lock();
    // While a guard is held, try_lock succeeds with an empty optional rather than an error; only
    // poisoning makes it fail.
    auto t = m.try_lock();
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->has_value());
  }
  m.poison_for_test();
  EXPECT_EQ(m.try_lock().error(), "poisoned lock: another task failed inside");
}
