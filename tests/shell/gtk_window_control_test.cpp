// The GTK window control under its own Xvfb: calls from another thread are carried out on the main
// loop, and the resized event follows a size change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/gtk_window_services.h"
#include "shell/services.h"
#include "support/eventually.h"
#include "support/fake_app.h"

extern char** environ;

namespace kelvane {
namespace {

// Xvfb picks a free display itself and names it on fd 3 once it accepts connections. -noreset: it never starts over
// between two clients, which hangs up on one connecting meanwhile.
struct Xvfb {
  pid_t pid = -1;
  std::string name;
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1400x1000x24"};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (posix_spawn(&pid, a[0], &actions, nullptr, a.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(GtkWindowControl, RunsCallsOnTheMainLoop) {
  Xvfb x;
  ASSERT_GT(x.pid, 0);
  ASSERT_FALSE(x.name.empty());
  ::setenv("DISPLAY", x.name.c_str(), 1);
  // No accessibility bridge: it would start an accessibility bus that outlives the test.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kelvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  testing::FakeApp app;
  emit_resizes(window, app);
  gtk_widget_show_all(window);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto control = make_gtk_window_control(window, alive);

  std::atomic<bool> finished{false};
  Result<WindowFacts> before = fail("not read"), after = fail("not read");
  Result<void> on_top = fail("not run"), resized = fail("not run");
  std::thread caller([&] {
    before = control->facts();
    on_top = control->perform(WindowRequest{WindowOp::SetAlwaysOnTop, true});
    WindowRequest size{WindowOp::SetSize};
    size.width = 700;
    size.height = 500;
    resized = control->perform(size);
    testing::eventually([&] { return !app.emitted(shell_services::kResizedEvent).empty() &&
                                     app.emitted(shell_services::kResizedEvent).back().payload["width"] == 700; });
    after = control->facts();
    finished = true;
  });
  while (!finished) gtk_main_iteration_do(FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  caller.join();

  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->title, "Kelvane");
  EXPECT_FALSE(before->always_on_top);
  EXPECT_FALSE(before->monitors.empty());
  ASSERT_TRUE(on_top) << on_top.error();
  ASSERT_TRUE(resized) << resized.error();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->always_on_top);
  EXPECT_EQ(after->inner_width, 700);
  EXPECT_EQ(after->inner_height, 500);
  auto events = app.emitted(shell_services::kResizedEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload, (Json{{"width", 700}, {"height", 500}}));

  // Once the window is gone a call answers at once instead of waiting for a loop that never runs it.
  alive->store(false);
  gtk_widget_destroy(window);
  EXPECT_EQ(control->facts().error(), "the window is closed");
}

}  // namespace
}  // namespace kelvane
