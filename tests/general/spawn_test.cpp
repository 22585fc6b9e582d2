// Every started program is reaped: after a burst of launches no child of this process is left, running
// or a zombie, once they have all ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener/spawn.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

namespace {

// This process's children, zombies included: each thread lists the ones it started.
std::set<pid_t> children() {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.insert(pid);
  }
  return out;
}

// "1234 (true) Z" for each.
std::string described(const std::set<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    out += "\n  " + (line.empty() ? std::to_string(pid) + " (gone)" : line.substr(0, line.find(')') + 3));
  }
  return out;
}

// A lost reap was rare (about one in 500 launches here, more often from two launching threads than
// from many), so the burst is large.
TEST(SpawnProgram, EveryChildOfABurstOfLaunchesIsReaped) {
  ASSERT_TRUE(fs::exists("/proc/self/task/" + std::to_string(gettid()) + "/children"));
  const std::set<pid_t> before = children();
  constexpr int kThreads = 2;
  constexpr int kEach = 600;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> launchers;
  for (int t = 0; t < kThreads; ++t) {
    launchers.emplace_back([&error = errors[t]] {
      for (int i = 0; i < kEach && error.empty(); ++i)
        if (auto r = kelvane::platform::spawn_program({"true"}, {"PATH=/usr/bin:/bin"}); !r) error = r.error();
    });
  }
  for (auto& l : launchers) l.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::set<pid_t> left;
  auto none_left = [&] {
    left.clear();
    std::ranges::set_difference(children(), before, std::inserter(left, left.end()));
    return left.empty();
  };
  EXPECT_TRUE(kelvane::testing::eventually(none_left, std::chrono::seconds(10))) << "left:" << described(left);
}

}  // namespace
