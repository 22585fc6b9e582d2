// Icons from `_NET_WM_ICON` items that any X client may have set, and the BMP data URL they become.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>

#include "platform/focus/window_icon.h"

using namespace kelvane::platform;

namespace {

std::vector<unsigned long> image(unsigned long w, unsigned long h, unsigned long argb) {
  std::vector<unsigned long> v{w, h};
  v.insert(v.end(), w * h, argb);
  return v;
}

std::string decoded_bmp(const std::string& url) {
  auto b64 = url.substr(kBmpUrlPrefix.size());
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  out.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  return out;
}

TEST(WindowIcon, ListsWhoseLengthsLieAreRefusedWithoutReadingPastTheEnd) {
  auto huge = std::numeric_limits<unsigned long>::max();
  struct Case {
    const char* what;
    std::vector<unsigned long> items;
  } cases[] = {
      {"empty", {}},
      {"only a width", {16}},
      {"no pixels at all", {16, 16}},
      {"one pixel short", [] { auto v = image(16, 16, 0xFF000000); v.pop_back(); return v; }()},
      {"zero width", {0, 16, 1, 2, 3}},
      {"zero height", {16, 0, 1, 2, 3}},
      {"side above 1024", {1025, 1, 1, 2, 3}},
      {"product that wraps", {huge, huge, 1, 2, 3}},
      {"huge height with small width", {1, huge / 2 + 1, 1}},
  };
  for (const auto& c : cases) EXPECT_FALSE(icon_from_net_wm_icon(c.items)) << c.what;
  // A sound image before a lying one is still used.
  auto good = image(16, 16, 0xFF102030);
  good.insert(good.end(), {1024, 1024, 7});
  auto pixels = icon_from_net_wm_icon(good);
  ASSERT_TRUE(pixels);
  EXPECT_EQ((*pixels)[0] & 0xFFFFFF, 0x102030u);
}

TEST(WindowIcon, PicksTheSmallestImageOfSixteenAndScalesItOverWhite) {
  // 8x8 red, 32x32 green, 64x64 blue: the 32x32 one is chosen.
  auto items = image(8, 8, 0xFFFF0000);
  for (auto v : {image(32, 32, 0xFF00FF00), image(64, 64, 0xFF0000FF)}) items.insert(items.end(), v.begin(), v.end());
  auto pixels = icon_from_net_wm_icon(items);
  ASSERT_TRUE(pixels);
  for (auto p : *pixels) ASSERT_EQ(p & 0xFFFFFF, 0x00FF00u);
  // Only smaller ones: the largest is enlarged.
  auto small = image(4, 4, 0xFF000000);
  auto v2 = image(8, 8, 0xFF0000FF);
  small.insert(small.end(), v2.begin(), v2.end());
  EXPECT_EQ((*icon_from_net_wm_icon(small))[255] & 0xFFFFFF, 0x0000FFu);
  // Transparent comes out white, half-transparent black grey.
  EXPECT_EQ((*icon_from_net_wm_icon(image(16, 16, 0x00000000)))[0] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ((*icon_from_net_wm_icon(image(16, 16, 0x80000000)))[0] & 0xFFFFFF, 0x7F7F7Fu);
}

TEST(WindowIcon, DataUrlHoldsA1078ByteBottomUpBmp) {
  IconPixels pixels;
  pixels.fill(0xFFFFFFFF);
  pixels[0] = 0xFF112233;  // top left
  auto url = bmp_data_url(pixels);
  EXPECT_EQ(url.size(), 1462u);
  EXPECT_TRUE(url.starts_with("data:image/bmp;base64,Qk02BAAA")) << url.substr(0, 40);
  auto bmp = decoded_bmp(url);
  ASSERT_EQ(bmp.size(), 1078u);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(bmp[at + i]);
    return v;
  };
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 16u);
  EXPECT_EQ(u32(22), 16u);
  EXPECT_EQ(u32(28) & 0xFFFF, 32u);
  // The top row is stored last: its first pixel starts 15 rows in, blue first.
  EXPECT_EQ(u32(54 + 15 * 64), 0x00112233u);
  EXPECT_EQ(u32(54), 0x00FFFFFFu);
}

}  // namespace
