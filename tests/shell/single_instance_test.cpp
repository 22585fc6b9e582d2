#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "shell/app_config.h"
#include "shell/single_instance.h"
#include "support/env_scope.h"
#include "support/eventually.h"

namespace kelvane {
namespace {

// Each test has a private runtime folder of the user's own, which the guard must not depend on.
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
  EXPECT_EQ(SingleInstance::socket_path(dir).parent_path(), dir);
}

// A folder that others may write would let another user take the guard's names: the program's own
// folder is made private; one of another user is refused, and so is a lock file not of this user's.
TEST_F(SingleInstanceTest, KeepsItsFolderAndLockFilePrivate) {
  auto dir = root_ / "data";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  {
    auto guard = SingleInstance::acquire(dir, {}, nullptr);
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_TRUE(*guard);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat(SingleInstance::socket_path(dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((SingleInstance::socket_path(dir).string() + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  // A folder that is made new is private from the start.
  auto fresh = root_ / "fresh" / "state";
  {
    auto guard = SingleInstance::acquire(fresh, {}, nullptr);
    ASSERT_TRUE(guard && *guard);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // Root can hand a folder to another user; anyone else meets one of root's.
  auto foreign = root_ / "foreign";
  std::filesystem::create_directories(foreign);
  if (getuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/usr";
  }
  auto guard = SingleInstance::acquire(foreign, {}, nullptr);
  ASSERT_FALSE(guard);
  EXPECT_NE(guard.error().find("is not a private folder of this user"), std::string::npos) << guard.error();

  // A lock file that is a link to elsewhere, or another user's, is never taken.
  auto linked = root_ / "linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(root_ / "elsewhere", SingleInstance::socket_path(linked).string() + ".lock");
  guard = SingleInstance::acquire(linked, {}, nullptr);
  ASSERT_FALSE(guard);
  EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere"));
  if (getuid() == 0) {
    auto others = root_ / "others";
    std::filesystem::create_directories(others);
    auto lock = SingleInstance::socket_path(others).string() + ".lock";
    std::ofstream(lock).put('x');
    ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    guard = SingleInstance::acquire(others, {}, nullptr);
    ASSERT_FALSE(guard);
    EXPECT_NE(guard.error().find("is not a lock file of this user"), std::string::npos) << guard.error();
  }
}

// Whatever the environment of each start, and whichever path leads to the folder, one state folder has
// one instance: the second start hands over.
TEST_F(SingleInstanceTest, OneStateFolderIsOneInstanceWhateverTheEnvironment) {
  auto dir = root_ / "state";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory_symlink(dir, root_ / "state-link");
  auto odd = root_ / "odd\n%s folder";
  struct Start {
    std::filesystem::path dir;
    bool runtime;
  };
  struct Case {
    const char* name;
    Start first, second;
  } cases[] = {
      {"with a runtime folder, then without", {dir, true}, {dir, false}},
      {"without a runtime folder, then with", {dir, false}, {dir, true}},
      {"through the folder, then through a link to it", {dir, true}, {root_ / "state-link", false}},
      {"through a path with dots", {root_ / "state" / ".." / "state", false}, {dir, true}},
      {"a folder name with a line break and a format sign", {odd, true}, {odd, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<std::string> got;
    std::optional<testing::EnvScope> first_env;
    if (!c.first.runtime) first_env.emplace("XDG_RUNTIME_DIR", nullptr);
    auto first = SingleInstance::acquire(c.first.dir, {"kelvane"}, [&](std::vector<std::string> args, std::string) {
      std::lock_guard lk(m);
      got = args;
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    first_env.reset();

    std::optional<testing::EnvScope> second_env;
    if (!c.second.runtime) second_env.emplace("XDG_RUNTIME_DIR", nullptr);
    auto second = SingleInstance::acquire(c.second.dir, {"kelvane", "--second"}, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lk(m);
      return got == std::vector<std::string>{"kelvane", "--second"};
    }));
  }
}

// A holder that died leaves its socket and lock file behind; the next start takes the folder over.
TEST_F(SingleInstanceTest, ALeftSocketAndLockFileDoNotBlockTheNextStart) {
  auto dir = root_ / "state";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::ofstream(SingleInstance::socket_path(dir).string() + ".lock").put('x');
  {
    // A socket whose owner is gone: bound, never listening, and closed without its name removed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = SingleInstance::socket_path(dir).string();
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
  }
  auto first = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  auto second = SingleInstance::acquire(dir, {}, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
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
      {"a runtime folder of 200 characters", root_ / "home", long_runtime, root_ / "home/.local/state/kelvane.test"},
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
    EXPECT_EQ(SingleInstance::socket_path(*own).parent_path(), c.guard_folder);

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
