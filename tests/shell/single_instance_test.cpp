#include <gtest/gtest.h>

#include <mutex>

#include "shell/single_instance.h"
#include "support/eventually.h"

namespace kelvane {
namespace {

TEST(SingleInstance, ASecondStartHandsOverAndIsToldToExit) {
  auto dir = std::filesystem::temp_directory_path() / ("kelvane-si-" + std::to_string(::getpid()));
  std::mutex m;
  std::vector<std::string> got;
  auto first = SingleInstance::acquire(dir, {"kelvane"}, [&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lk(m);
    got = args;
    got.push_back(cwd);
  });
  ASSERT_TRUE(first && *first);

  auto second = SingleInstance::acquire(dir, {"kelvane", "--x"}, nullptr);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lk(m);
    return got.size() == 3;
  }));
  {
    std::lock_guard lk(m);
    EXPECT_EQ(got[1], "--x");
  }

  // Another data folder is another instance.
  auto other = SingleInstance::acquire(dir / "other", {}, nullptr);
  ASSERT_TRUE(other && *other);

  // Once the holder ends, the name is free again.
  first->reset();
  auto again = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(again && *again);
}

}  // namespace
}  // namespace kelvane
