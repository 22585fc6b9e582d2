// The X11 poller against a real X server: an Xvfb of this test's own, keys pressed with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "graph_keyboard/fake_target.h"
#include "graph_keyboard/keyboard_manager.h"
#include "platform/keyboard/virtual_keys.h"
#include "platform/keyboard/x11_key_state_poller.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

extern char** environ;

using namespace kelvane;
namespace vk = kelvane::platform::vk;
using kelvane::testing::eventually;

namespace {

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Runs a program with an argument vector; `display` is set in the child's environment only.
pid_t spawn(const std::string& program, std::vector<std::string> args, const std::string& display,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

class X11PollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_program("Xvfb");
    auto tool = find_program("xdotool");
    ASSERT_TRUE(xvfb && tool) << "this test needs Xvfb and xdotool (packages xvfb and xdotool, see scripts/setup)";
    xdotool_ = *tool;
    // Xvfb picks a free display number itself and writes it to the pipe: no race with parallel tests.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    xvfb_ = spawn(*xvfb, {"-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "320x240x24"}, "",
                  &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_GT(xvfb_, 0) << "could not start Xvfb";
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    display_ = ":" + number;
  }
  void TearDown() override { stop_xvfb(); }

  void stop_xvfb() {
    if (xvfb_ <= 0) return;
    ::kill(xvfb_, SIGTERM);
    ::waitpid(xvfb_, nullptr, 0);
    xvfb_ = -1;
  }
  void xdotool(std::vector<std::string> args) {
    pid_t pid = spawn(xdotool_, std::move(args), display_);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
  }
  platform::PollerFactory opener() {
    return [d = display_] { return platform::open_x11_key_state_poller(d); };
  }

  pid_t xvfb_ = -1;
  std::string display_, xdotool_;
};

TEST_F(X11PollerTest, ReportsPressedKeysAsVirtualKeysAndSurvivesTheServerGoing) {
  auto poller = platform::open_x11_key_state_poller(display_);
  ASSERT_TRUE(poller) << poller.error();
  // A second listener of the same display shares the connection and sees the same keys.
  auto other = platform::open_x11_key_state_poller(display_);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*poller)->pressed_keys(), platform::KeyList{});
  struct Case {
    std::string keys;
    platform::KeyList expect;
  } cases[] = {
      {"Super_L+Shift_L+Control_L+Alt_L+a", {vk::letter('A'), vk::kLWin, vk::kLShift, vk::kLControl, vk::kLMenu}},
      // For a right-hand modifier xdotool also holds the modifier's first key, the left one.
      {"Control_R", {vk::kLControl, vk::kRControl}},
      {"Shift_R", {vk::kLShift, vk::kRShift}},
      {"Alt_R", {vk::kLMenu, vk::kRMenu}},
      {"BackSpace+Up+F12+7", {vk::kBack, vk::kUp, vk::digit(7), vk::function_key(12)}},
      // xdotool turns Num Lock on to reach KP_7; the digit key is Numpad7 either way.
      {"KP_7+KP_Add+grave+bracketleft+apostrophe",
       {vk::kNumpad0 + 7, vk::kAdd, vk::kNumLock, vk::kOem3, vk::kOem4, vk::kOem7}},
      // Keypad Enter has a code of its own.
      {"KP_Enter", {vk::kNumpadEnter}},
      {"Return+KP_Enter", {vk::kReturn, vk::kNumpadEnter}},
  };
  auto reads = [](auto& p, const platform::KeyList& expect) {
    return eventually([&] { return p->pressed_keys().value_or(platform::KeyList{0}) == expect; });
  };
  for (const auto& c : cases) {
    xdotool({"keydown", c.keys});
    // Events arrive on the source's own thread: a waiting listener wakes for them.
    (*poller)->wait_for_change(std::chrono::seconds(60));
    EXPECT_TRUE(reads(*poller, c.expect)) << c.keys;
    EXPECT_TRUE(reads(*other, c.expect)) << c.keys;
    xdotool({"keyup", c.keys});
    EXPECT_TRUE(reads(*poller, platform::KeyList{})) << c.keys;
  }

  stop_xvfb();
  (*poller)->wait_for_change(std::chrono::seconds(60));  // the loss ends a wait as well
  EXPECT_EQ((*poller)->pressed_keys(), Result<platform::KeyList>(fail("X display connection lost")));
  EXPECT_EQ((*other)->pressed_keys(), Result<platform::KeyList>(fail("X display connection lost")));
}

TEST_F(X11PollerTest, ShortcutFiresThroughTheX11Poller) {
  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
  auto target = std::make_shared<kelvane::testing::FakeShortcutTarget>();
  graph::GraphKeyboardManager m(app, target, opener());
  ASSERT_TRUE(m.register_shortcut("n1", "i1", "Ctrl+Shift+A", false));
  ASSERT_TRUE(m.start());
  xdotool({"keydown", "Control_L+Shift_L+a"});
  EXPECT_TRUE(eventually([&] { return target->count() == 1; }));
  xdotool({"keyup", "Control_L+Shift_L+a"});
  EXPECT_EQ(target->sent(), (std::vector<kelvane::testing::FakeShortcutTarget::Sent>{{"n1", "i1"}}));
  EXPECT_TRUE(logs.contains("Shortcut triggered: Shift+Ctrl+A (continuous: false)"));

  // Losing the server ends the listener with a line, not the process.
  stop_xvfb();
  EXPECT_TRUE(eventually([&] { return m.is_running() == Result<bool>(false); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphKeyboardManager] Keyboard shortcut monitoring stopped"); }));
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Keyboard state unavailable: X display connection lost"));
}

TEST(X11Poller, NoDisplayIsAnErrorNotAnExit) {
  auto r = platform::open_x11_key_state_poller(":65000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot open X display \":65000\"");
}

}  // namespace
