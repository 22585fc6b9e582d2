#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "shell/app_config.h"
#include "shell/single_instance.h"
#include "support/env_scope.h"
#include "support/eventually.h"

namespace kelvane {
namespace {

// The guard's names live in a private runtime folder of the user's own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("kelvane-si-" + std::to_string(::getpid()));
  std::filesystem::path runtime_ = root_ / "runtime";
  std::optional<std::string> saved_;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndIsToldToExit) {
  auto dir = root_ / "data";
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
  EXPECT_EQ(SingleInstance::socket_path(dir)->parent_path(), runtime_);
}

// A folder that others may write would let another user take the guard's name: refused, not used.
TEST_F(SingleInstanceTest, RefusesAFolderOthersMayWrite) {
  std::filesystem::permissions(runtime_, std::filesystem::perms::all);
  auto guard = SingleInstance::acquire(root_ / "data", {}, nullptr);
  ASSERT_FALSE(guard);
  EXPECT_NE(guard.error().find("is not a private folder of this user"), std::string::npos) << guard.error();

  // Without a runtime folder the guard lives in the data folder.
  unsetenv("XDG_RUNTIME_DIR");
  auto in_data = SingleInstance::acquire(root_ / "data", {}, nullptr);
  ASSERT_TRUE(in_data && *in_data);
  EXPECT_EQ(SingleInstance::socket_path(root_ / "data")->parent_path(), root_ / "data");
}

// The folder the guard lives in may have a path of any length: its socket address stays short.
TEST_F(SingleInstanceTest, AnyFolderLengthStillFindsTheSecondStart) {
  // A path of exactly `n` characters below the test's own folder.
  auto padded = [&](const std::string& tag, std::size_t n) {
    auto base = (root_ / tag).string() + "-";
    return std::filesystem::path(base + std::string(n - base.size(), 'h'));
  };
  auto long_home = padded("home", 200);
  auto long_runtime = padded("run", 200);
  std::filesystem::create_directories(long_runtime);
  std::filesystem::permissions(long_runtime, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::filesystem::path home;
    std::optional<std::filesystem::path> runtime;
    std::filesystem::path guard_folder;  // where the socket lives
  };
  const Case cases[] = {
      {"a home of 200 characters, no runtime folder", long_home, std::nullopt,
       long_home / ".local/state/kelvane.test"},
      {"a runtime folder of 200 characters", root_ / "home", long_runtime, long_runtime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EnvScope home("HOME", c.home.c_str());
    testing::EnvScope state("XDG_STATE_HOME", nullptr);
    testing::EnvScope runtime("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
    auto own = app_state_dir("kelvane.test");
    ASSERT_TRUE(own) << own.error();

    std::mutex m;
    std::vector<std::string> got;
    auto first = SingleInstance::acquire(*own, {"kelvane"}, [&](std::vector<std::string> args, std::string) {
      std::lock_guard lk(m);
      got = args;
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(SingleInstance::socket_path(*own)->parent_path(), c.guard_folder);

    auto second = SingleInstance::acquire(*own, {"kelvane", "--again"}, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lk(m);
      return got == std::vector<std::string>{"kelvane", "--again"};
    }));
  }
}

}  // namespace
}  // namespace kelvane
