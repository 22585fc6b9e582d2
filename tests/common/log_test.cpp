#include "common/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

using namespace kelvane;

TEST(Log, LinesGoToTheirStreamsWithOutsideTextEscaped) {
  kelvane::testing::LogCapture cap;
  log::out("[GraphProcessor] Chat from {}", log::escape("bob\n[OBS] fake line\x1b[2J"));
  log::err("[OBS] Failed to emit status update: {}", "gone");
  ASSERT_EQ(cap.out().size(), 1u);
  EXPECT_EQ(cap.out()[0], "[GraphProcessor] Chat from bob\\n[OBS] fake line\\u{1b}[2J");
  EXPECT_EQ(cap.err(), std::vector<std::string>{"[OBS] Failed to emit status update: gone"});
  EXPECT_EQ(log::escape("caf\xc3\xa9 \xc2\x85"), "caf\xc3\xa9 \\u{85}");
}
