// The monitor against a real X server: an Xvfb of this suite's own stands in for the desktop, this
// test plays the window manager (check window, client list, `_NET_ACTIVE_WINDOW`) and the windows
// belong to helper processes with known names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "graph/slots.h"
#include "platform/focus/window_icon.h"
#include "support/eventually.h"
#include "support/fake_desktop.h"
#include "support/fake_app.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/xvfb.h"
#include "windows_focus/focus_commands.h"
#include "windows_focus/focus_monitor.h"

using namespace kelvane;
using kelvane::testing::eventually;
using windows_focus::WindowsFocusMonitor;

namespace {

// A copy of sleep under a chosen name, so /proc reports that name and path.
struct Helper {
  std::string name, path;
  pid_t pid = -1;
};

std::vector<unsigned long> square_icon(unsigned long side, unsigned long argb) {
  std::vector<unsigned long> v{side, side};
  v.insert(v.end(), side * side, argb);
  return v;
}

// The monitor and its commands, as the program registers them.
void serve(kelvane::testing::FakeApp& app, const std::shared_ptr<WindowsFocusMonitor>& monitor) {
  app.registry.manage(std::make_shared<graph::GraphProcessorSlot>());
  app.registry.manage(std::make_shared<graph::WindowsFocusMonitorSlot>(std::in_place, monitor));
  windows_focus::register_commands(app.commands);
}

// Nothing of the monitor may still talk to the X server once a test is over.
void end_monitoring(WindowsFocusMonitor& monitor) {
  monitor.stop_monitoring();
  EXPECT_TRUE(eventually([] { return windows_focus::running_focus_tasks() == 0; }));
}

class X11FocusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new kelvane::testing::Xvfb;
    if (auto why = xvfb_->start(); !why.empty()) {
      setup_error_ = why;
      return;
    }
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    dir_ = std::filesystem::temp_directory_path() / ("kelvane-focus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"alpha-app", "beta-app", "delta-app", "Explorer.EXE"}) {
      Helper h{name, (dir_ / name).string()};
      std::filesystem::copy_file("/bin/sleep", h.path, std::filesystem::copy_options::overwrite_existing);
      // Quiet, and short-lived should this binary die before its tear-down.
      posix_spawn_file_actions_t quiet;
      posix_spawn_file_actions_init(&quiet);
      posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
      h.pid = kelvane::testing::spawn_program(h.path, {"120"}, "", &quiet);
      posix_spawn_file_actions_destroy(&quiet);
      helpers_.push_back(h);
    }
    desktop_ = new kelvane::testing::FakeDesktop(xvfb_->display());
    alpha_ = desktop_->add_window(helpers_[0].pid, "Alpha main", square_icon(32, 0xFF2040A0));
    alpha_second_ = desktop_->add_window(helpers_[0].pid, "Alpha tools");
    beta_ = desktop_->add_window(helpers_[1].pid, "Beta");
    // Lengths that lie: 64 x 64 declared, four pixels given.
    delta_ = desktop_->add_window(helpers_[2].pid, "Delta", {64, 64, 1, 2, 3, 4});
    explorer_ = desktop_->add_window(helpers_[3].pid, "Desktop");
  }
  static void TearDownTestSuite() {
    delete desktop_;
    for (auto& h : helpers_) {
      ::kill(h.pid, SIGKILL);
      ::waitpid(h.pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    delete xvfb_;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    desktop_->set_manager(true);
    serve(app_, monitor_);
  }
  void TearDown() override {
    end_monitoring(*monitor_);
  }

  std::vector<Json> focus_events() {
    std::vector<Json> out;
    for (auto& e : app_.emitted("windows_focus_changed")) out.push_back(e.payload);
    return out;
  }
  // A change that must not be reported: given the settle time, it would have been by now.
  static void let_settle() { std::this_thread::sleep_for(windows_focus::kDebounce * 3); }

  static inline kelvane::testing::Xvfb* xvfb_ = nullptr;
  static inline kelvane::testing::FakeDesktop* desktop_ = nullptr;
  static inline std::string setup_error_;
  static inline std::filesystem::path dir_;
  static inline std::vector<Helper> helpers_;
  static inline Window alpha_, alpha_second_, beta_, delta_, explorer_;

  kelvane::testing::FakeApp app_;
  std::shared_ptr<WindowsFocusMonitor> monitor_ = WindowsFocusMonitor::create();
};

TEST_F(X11FocusTest, AFailedStartSaysWhyAndLeavesTheMonitorIdleForARetry) {
  desktop_->set_manager(false);
  auto r = app_.invoke("start_windows_focus_monitoring");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no EWMH window manager runs on the X display");
  EXPECT_EQ(app_.invoke("is_windows_focus_monitoring"), OJson(false));
  desktop_->set_manager(true);
  EXPECT_TRUE(app_.invoke("start_windows_focus_monitoring"));
  EXPECT_EQ(app_.invoke("is_windows_focus_monitoring"), OJson(true));
  auto again = app_.invoke("start_windows_focus_monitoring");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Windows focus monitoring is already running");
  EXPECT_TRUE(app_.invoke("stop_windows_focus_monitoring"));
  EXPECT_TRUE(app_.invoke("stop_windows_focus_monitoring"));
  EXPECT_EQ(app_.invoke("is_windows_focus_monitoring"), OJson(false));
}

TEST_F(X11FocusTest, ReportsSettledChangesOfApplicationOnly) {
  kelvane::testing::LogCapture logs;
  using namespace std::chrono;
  kelvane::testing::FakeClockScope wall(sys_days{2025y / 3 / 7} + 18h + 4min + 5s + 120ms);
  ASSERT_TRUE(monitor_->start(app_));
  desktop_->activate({alpha_});
  ASSERT_TRUE(eventually([&] { return focus_events().size() == 1; }));
  auto first = focus_events()[0];
  EXPECT_TRUE(first["previous_app"].is_null());
  EXPECT_EQ(first["current_app"]["process_name"], "alpha-app");
  EXPECT_EQ(first["current_app"]["process_id"], helpers_[0].pid);
  EXPECT_EQ(first["current_app"]["window_title"], "Alpha main");
  EXPECT_EQ(first["current_app"]["executable_path"], helpers_[0].path);
  EXPECT_EQ(first["timestamp"], "2025-03-07T18:04:05.120Z");
  EXPECT_TRUE(eventually([&] {
    return logs.contains("[WindowsFocusMonitor] Graph processor not initialized, focus event will be ignored");
  }));

  // Another window of the same program, then the desktop shell: neither is reported.
  desktop_->activate({alpha_second_});
  let_settle();
  desktop_->activate({explorer_});
  let_settle();
  // A quick series settles on its last window only.
  desktop_->activate({delta_, beta_});
  ASSERT_TRUE(eventually([&] { return focus_events().size() == 2; }));
  auto second = focus_events()[1];
  EXPECT_EQ(second["previous_app"]["process_name"], "alpha-app");
  EXPECT_EQ(second["current_app"]["process_name"], "beta-app");
  let_settle();
  EXPECT_EQ(focus_events().size(), 2u);

  // After a restart the reference is still the last report.
  monitor_->stop_monitoring();
  ASSERT_TRUE(monitor_->start(app_));
  desktop_->activate({delta_});
  ASSERT_TRUE(eventually([&] { return focus_events().size() == 3; }));
  EXPECT_EQ(focus_events()[2]["previous_app"]["process_name"], "beta-app");
}

TEST_F(X11FocusTest, CommandsListApplicationsWithIconsAndRefuseLyingIcons) {
  EXPECT_EQ(app_.invoke("get_current_focused_application"), OJson(nullptr));
  auto listed = app_.invoke("get_running_applications");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (auto& a : *listed) names.push_back(a["process_name"].get<std::string>());
  // Byte order: capitals first; one entry for alpha's two windows.
  EXPECT_EQ(names, (std::vector<std::string>{"Explorer.EXE", "alpha-app", "beta-app", "delta-app"}));
  auto alpha_icon = (*listed)[1]["icon_data"];
  ASSERT_TRUE(alpha_icon.is_string());
  EXPECT_EQ(alpha_icon.get<std::string>().size(), 1462u);
  EXPECT_TRUE((*listed)[2]["icon_data"].is_null());
  EXPECT_TRUE((*listed)[3]["icon_data"].is_null());
  EXPECT_EQ(monitor_->get_app_icon(helpers_[0].path), alpha_icon.get<std::string>());
  EXPECT_FALSE(monitor_->get_app_icon(std::nullopt));

  ASSERT_TRUE(app_.invoke("start_windows_focus_monitoring"));
  desktop_->activate({alpha_});
  ASSERT_TRUE(eventually([&] { return !focus_events().empty(); }));
  auto focused = app_.invoke("get_current_focused_application");
  ASSERT_TRUE(focused);
  EXPECT_EQ((*focused)["process_name"], "alpha-app");
  EXPECT_EQ((*focused)["icon_data"], alpha_icon);
}

TEST_F(X11FocusTest, CommandsOnAnEmptySlotFail) {
  (*app_.registry.shared<graph::WindowsFocusMonitorSlot>()->lock())->reset();
  auto start = app_.invoke("start_windows_focus_monitoring");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "Failed to initialize Windows focus monitor");
  auto stop = app_.invoke("stop_windows_focus_monitoring");
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), "Windows focus monitor not initialized");
  EXPECT_EQ(app_.invoke("is_windows_focus_monitoring"), OJson(false));
  auto listed = app_.invoke("get_running_applications");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);
}

// Cases with an X server of their own: one ends it, the other adds clients of its own.
class X11OwnDisplayTest : public ::testing::Test {
 protected:
  // A client that made its window without `_NET_WM_PID`, running as a copy with a name of ours.
  struct BareClient {
    pid_t pid = -1;
    int input = -1;  // closing it ends the client
    Window window = None;
  };

  void SetUp() override {
    auto why = xvfb_.start();
    ASSERT_TRUE(why.empty()) << why;
    if (const char* d = std::getenv("DISPLAY")) saved_display_ = d;
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    desktop_.emplace(xvfb_.display());
    desktop_->set_manager(true);
    dir_ = std::filesystem::temp_directory_path() / ("kelvane-own-display-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    serve(app_, monitor_);
  }
  void TearDown() override {
    end_monitoring(*monitor_);
    // A client's own fault (a sanitizer report, a crash) is this case's fault too.
    for (auto& c : clients_) {
      ::close(c.input);
      int status = 0;
      EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window client ended with status " << status;
    }
    desktop_.reset();
    xvfb_.stop();
    if (saved_display_)
      ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  BareClient start_bare_client(const std::string& name, const std::string& title) {
    auto path = dir_ / name;
    std::filesystem::copy_file(KELVANE_BARE_WINDOW_CLIENT, path, std::filesystem::copy_options::overwrite_existing);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    BareClient c{kelvane::testing::spawn_program(path.string(), {title}, xvfb_.display(), &actions), in[1]};
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char ch;
    while (c.pid > 0 && ::poll(&p, 1, 10000) == 1 && ::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    if (!line.empty()) c.window = std::stoul(line);
    clients_.push_back(c);
    return c;
  }

  std::vector<Json> focus_events() {
    std::vector<Json> out;
    for (auto& e : app_.emitted("windows_focus_changed")) out.push_back(e.payload);
    return out;
  }

  kelvane::testing::Xvfb xvfb_;
  std::optional<kelvane::testing::FakeDesktop> desktop_;
  std::optional<std::string> saved_display_;
  std::filesystem::path dir_;
  std::vector<BareClient> clients_;
  kelvane::testing::FakeApp app_;
  std::shared_ptr<WindowsFocusMonitor> monitor_ = WindowsFocusMonitor::create();
};

TEST_F(X11OwnDisplayTest, WindowsWithoutAPidBelongToTheClientThatMadeThem) {
  auto gamma = start_bare_client("gamma-app", "Gamma");
  auto omega = start_bare_client("omega-app", "Omega");
  ASSERT_NE(gamma.window, None);
  ASSERT_NE(omega.window, None);
  desktop_->add_client(gamma.window);
  desktop_->add_client(omega.window);
  ASSERT_TRUE(monitor_->start(app_));
  desktop_->activate({gamma.window});
  ASSERT_TRUE(eventually([&] { return focus_events().size() == 1; }));
  auto first = focus_events()[0]["current_app"];
  EXPECT_EQ(first["process_name"], "gamma-app");
  EXPECT_EQ(first["process_id"], gamma.pid);
  EXPECT_EQ(first["window_title"], "Gamma");
  // Two such clients are two applications.
  desktop_->activate({omega.window});
  ASSERT_TRUE(eventually([&] { return focus_events().size() == 2; }));
  EXPECT_EQ(focus_events()[1]["previous_app"]["process_name"], "gamma-app");
  EXPECT_EQ(focus_events()[1]["current_app"]["process_name"], "omega-app");
}

TEST_F(X11OwnDisplayTest, ALostDisplayEndsMonitoringAndTheNextStartSaysWhy) {
  kelvane::testing::LogCapture logs;
  desktop_->add_window(::getpid(), "Own window");
  ASSERT_TRUE(app_.invoke("start_windows_focus_monitoring"));
  auto listed = app_.invoke("get_running_applications");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);

  desktop_.reset();
  ASSERT_TRUE(xvfb_.stop_holding_display());
  ASSERT_TRUE(eventually([&] { return app_.invoke("is_windows_focus_monitoring") == OJson(false); }));
  EXPECT_TRUE(
      eventually([&] { return logs.contains("[WindowsFocusMonitor] Monitoring ended: X display connection lost"); }));
  // Not the dead display's list.
  EXPECT_EQ(app_.invoke("get_running_applications"), OJson(OJson::array()));
  auto again = app_.invoke("start_windows_focus_monitoring");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fmt::format("cannot open X display \"{}\"", xvfb_.display()));
}

}  // namespace
