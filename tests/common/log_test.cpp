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
  // DEL and the Unicode line and paragraph separators break or drive a line as well; their neighbours do not.
  EXPECT_EQ(log::escape("a\x7f" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d\xe2\x80\xa7"),
            "a\\u{7f}b\\u{2028}c\\u{2029}d\xe2\x80\xa7");
}
