// The window door's queue toward its page, on a GLib main context of the test's own: no display needed.
#include "shell/main_loop_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace kelvane {
namespace {

struct OwnContext {
  GMainContext* context = g_main_context_new();
  ~OwnContext() { g_main_context_unref(context); }
  void drain() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

std::size_t drop_lines(const testing::LogCapture& logs) {
  auto err = logs.err();
  return static_cast<std::size_t>(std::count(err.begin(), err.end(), kWindowDropLine));
}

// Texts wait for the loop in the order they came; past the bound they are dropped, with one line for
// each spell of drops, and the room comes back as the loop delivers.
TEST(MainLoopSink, BoundsWhatWaitsForTheLoop) {
  testing::LogCapture logs;
  OwnContext loop;
  std::vector<std::string> delivered;
  auto sink = main_loop_sink(
      loop.context, [&](const std::string& t) { delivered.push_back(t); }, {.max_bytes = 100});
  auto text = [](char c) { return std::string(40, c); };

  for (char c : {'a', 'b', 'c', 'd', 'e'}) sink(text(c));
  EXPECT_TRUE(delivered.empty());  // nothing runs before the loop does
  EXPECT_EQ(drop_lines(logs), 1u);
  loop.drain();
  EXPECT_EQ(delivered, (std::vector<std::string>{text('a'), text('b')}));

  for (char c : {'f', 'g', 'h'}) sink(text(c));
  EXPECT_EQ(drop_lines(logs), 2u);
  loop.drain();
  EXPECT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered.back(), text('g'));

  // One text larger than the bound still goes while nothing waits; from any thread.
  std::thread([&] { sink(std::string(500, 'i')); }).join();
  sink(text('j'));
  loop.drain();
  EXPECT_EQ(delivered.back(), std::string(500, 'i'));
  EXPECT_EQ(drop_lines(logs), 3u);
  sink(text('k'));
  loop.drain();
  EXPECT_EQ(delivered.back(), text('k'));
}

// The default bound is the loopback door's 16 MiB, counted over every text still waiting.
TEST(MainLoopSink, HoldsSixteenMebibytesByDefault) {
  testing::LogCapture logs;
  OwnContext loop;
  std::size_t delivered = 0;
  auto sink = main_loop_sink(loop.context, [&](const std::string&) { ++delivered; });
  const std::string mebibyte(1024 * 1024, 'x');
  for (int i = 0; i < 20; ++i) sink(mebibyte);
  EXPECT_EQ(drop_lines(logs), 1u);
  loop.drain();
  EXPECT_EQ(delivered, 16u);
  // Texts that never reached the loop free their room too when it goes: the sanitizers see no leak.
  sink(mebibyte);
}

}  // namespace
}  // namespace kelvane
