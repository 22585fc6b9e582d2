#include "platform/focus/window_icon.h"

#include <openssl/evp.h>

#include <vector>

namespace kelvane::platform {
namespace {

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct IconImage {
  std::uint32_t width, height;
  std::span<const unsigned long> argb;
};

// One channel of an ARGB pixel over white.
std::uint32_t over_white(std::uint32_t channel, std::uint32_t alpha) {
  return (channel * alpha + 255 * (255 - alpha) + 127) / 255;
}

}  // namespace

std::string bmp_data_url(const IconPixels& pixels) {
  constexpr std::uint32_t kPixelBytes = kIconSide * kIconSide * 4, kOffset = 54;
  std::string bmp;
  bmp.reserve(kOffset + kPixelBytes);
  bmp += "BM";
  put_u32(bmp, kOffset + kPixelBytes);
  put_u32(bmp, 0);
  put_u32(bmp, kOffset);
  put_u32(bmp, 40);
  put_u32(bmp, kIconSide);
  put_u32(bmp, kIconSide);
  put_u16(bmp, 1);
  put_u16(bmp, 32);
  for (int i = 0; i < 6; ++i) put_u32(bmp, 0);
  // Rows bottom-up, each pixel blue, green, red, then a zero byte as a screen read gives it.
  for (int row = kIconSide - 1; row >= 0; --row)
    for (int col = 0; col < kIconSide; ++col) {
      auto p = pixels[row * kIconSide + col];
      bmp += static_cast<char>(p & 0xFF);
      bmp += static_cast<char>((p >> 8) & 0xFF);
      bmp += static_cast<char>((p >> 16) & 0xFF);
      bmp += '\0';
    }
  std::string encoded(4 * ((bmp.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(bmp.data()), static_cast<int>(bmp.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return std::string(kBmpUrlPrefix) + encoded;
}

std::optional<IconPixels> icon_from_net_wm_icon(std::span<const unsigned long> items) {
  std::vector<IconImage> images;
  std::size_t at = 0;
  while (items.size() - at >= 2) {
    auto w = items[at], h = items[at + 1];
    if (w < 1 || h < 1 || w > kMaxIconSide || h > kMaxIconSide) break;
    std::size_t count = static_cast<std::size_t>(w) * h;
    if (count > items.size() - at - 2) break;
    images.push_back({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), items.subspan(at + 2, count)});
    at += 2 + count;
  }
  if (images.empty()) return std::nullopt;
  const IconImage* best = nullptr;
  for (const auto& im : images) {
    bool big = im.width >= kIconSide && im.height >= kIconSide;
    if (!best) {
      best = &im;
      continue;
    }
    bool best_big = best->width >= kIconSide && best->height >= kIconSide;
    auto area = std::uint64_t(im.width) * im.height, best_area = std::uint64_t(best->width) * best->height;
    if ((big && !best_big) || (big && best_big && area < best_area) || (!big && !best_big && area > best_area))
      best = &im;
  }
  // Each target pixel averages the source pixels its square covers (at least one), so a large icon
  // is shrunk without dropping thin lines and a small one is enlarged without blur.
  IconPixels out{};
  for (int y = 0; y < kIconSide; ++y)
    for (int x = 0; x < kIconSide; ++x) {
      std::uint32_t x0 = x * best->width / kIconSide, x1 = std::max(x0 + 1, (x + 1) * best->width / kIconSide);
      std::uint32_t y0 = y * best->height / kIconSide, y1 = std::max(y0 + 1, (y + 1) * best->height / kIconSide);
      std::uint64_t r = 0, g = 0, b = 0, n = 0;
      for (auto sy = y0; sy < y1; ++sy)
        for (auto sx = x0; sx < x1; ++sx) {
          auto p = static_cast<std::uint32_t>(best->argb[std::size_t(sy) * best->width + sx] & 0xFFFFFFFFu);
          auto a = p >> 24;
          r += over_white((p >> 16) & 0xFF, a);
          g += over_white((p >> 8) & 0xFF, a);
          b += over_white(p & 0xFF, a);
          ++n;
        }
      out[y * kIconSide + x] = 0xFF000000u | std::uint32_t((r / n) << 16) | std::uint32_t((g / n) << 8) |
                               std::uint32_t(b / n);
    }
  return out;
}

}  // namespace kelvane::platform
