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

TEST(Log, EscapeTakesEveryControlThatCouldBreakOrReorderALine) {
  struct Case {
    const char* text;
    const char* escaped;
  } cases[] = {
      // The bidirectional embeddings, overrides and isolates, with their neighbours kept as they are.
      {"a\xe2\x80\xaa" "b", "a\\u{202a}b"},
      {"\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202b}\\u{202c}\\u{202d}"},
      {"evil\xe2\x80\xae" "txt.exe", "evil\\u{202e}txt.exe"},
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"\xe2\x81\xa6" "x" "\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
      {"\xe2\x81\xa7\xe2\x81\xa8", "\\u{2067}\\u{2068}"},
      {"\xe2\x81\xaa", "\xe2\x81\xaa"},
      // The implicit marks (LRM, RLM, ALM) reorder a line as well; the joiner, a hyphen and the Arabic semicolon do not.
      {"\xe2\x80\x8e" "a" "\xe2\x80\x8f", "\\u{200e}a\\u{200f}"},
      {"1\xd8\x9c" "2", "1\\u{61c}2"},
      {"\xe2\x80\x8d\xe2\x80\x90\xd8\x9b", "\xe2\x80\x8d\xe2\x80\x90\xd8\x9b"},
      // Cut or broken sequences go through byte for byte, and what follows them is still read.
      {"\xe2\x80", "\xe2\x80"},
      {"\xe2\x80" "\n", "\xe2\x80\\n"},
      {"\xe2\x80\xe2\x80\xae", "\xe2\x80\\u{202e}"},
      {"\xff\x1b", "\xff\\u{1b}"},
      // An overlong form of U+202E is no code point and is not read as one.
      {"\xf0\x82\x80\xae", "\xf0\x82\x80\xae"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::escape(c.text), c.escaped) << c.text;
  EXPECT_EQ(log::escape(std::string_view("a\0b", 3)), "a\\u{0}b");
}
