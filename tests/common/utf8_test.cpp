/*
 * Tests the UTF-8 helpers: next_code_point gives a code point and its byte length, reading any
 * ill-formed start as one U+FFFD of length 1. is_blank, code_point_count and lossy treat bad bytes
 * the same way in the cases checked here.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(Utf8, IllFormedBytesReadAsOneReplacementEach) {
  struct Case {
    std::string text;
    char32_t cp;
    std::size_t len;
  };
  for (const auto& c : std::vector<Case>{{"a", U'a', 1},
                                         {"\xC3\xA9", U'\u00E9', 2},
                                         {"\xE2\x80\x83", U'\u2003', 3},
                                         {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
                                         {"\x80", U'\uFFFD', 1},          // stray continuation byte
                                         {"\xE2\x80", U'\uFFFD', 1},      // cut short
                                         {"\xC0\xA0", U'\uFFFD', 1},      // overlong space
                                         {"\xED\xA0\x80", U'\uFFFD', 1},  // surrogate
                                         {"\xF4\x90\x80\x80", U'\uFFFD', 1}}) {
    // Decoding starts at offset 0; the returned length is how far a caller steps to reach the next
    // code point.
    auto [cp, len] = utf8::next_code_point(c.text, 0);
    EXPECT_EQ(cp, c.cp) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
  }
}

TEST(Utf8, BlankCountAndLossy) {
  EXPECT_TRUE(utf8::is_blank(""));
  EXPECT_TRUE(utf8::is_blank(" \t\n\xC2\xA0\xE2\x80\x83\xE3\x80\x80"));
  EXPECT_FALSE(utf8::is_blank(" x "));
  EXPECT_FALSE(utf8::is_blank("\xC0\xA0"));  // an overlong space is content, not white space
  EXPECT_FALSE(utf8::is_blank("\xE2\x80\x8B"));  // zero width space is not White_Space
  // A one-byte letter, a two-byte letter, a four-byte sequence and a stray byte count as 4.
  EXPECT_EQ(utf8::code_point_count("h\xC3\xA9\xF0\x9F\x98\x80\x80"), 4u);
  // lossy swaps the bad byte for the three-byte encoding of U+FFFD and keeps valid sequences as
  // they are.
  EXPECT_EQ(utf8::lossy("ok\xFF\xC3\xA9"), "ok\xEF\xBF\xBD\xC3\xA9");
}

}  // namespace
}  // namespace kelvane
