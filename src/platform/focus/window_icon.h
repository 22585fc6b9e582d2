#pragma once
// Application icons as the page shows them: 16 x 16, 32 bits, drawn on white, as a complete BMP file
// inside a base64 data URL.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvane::platform {

inline constexpr std::string_view kBmpUrlPrefix = "data:image/bmp;base64,";
inline constexpr int kIconSide = 16;
inline constexpr std::uint32_t kMaxIconSide = 1024;

// Pixels top row first, each 0xAARRGGBB already composed over white.
using IconPixels = std::array<std::uint32_t, kIconSide * kIconSide>;

std::string bmp_data_url(const IconPixels& pixels);

// `_NET_WM_ICON` as its 32-bit items: (width, height, width x height ARGB pixels) repeated. Any X
// client sets it, so every length is checked against what is there and nothing is read past the
// end; an image of a side above 1024 or below 1 ends the list. Picks the smallest image of at least
// 16 x 16 (else the largest), scales it to 16 x 16 over white. Nothing when no image is sound.
std::optional<IconPixels> icon_from_net_wm_icon(std::span<const unsigned long> items);

}  // namespace kelvane::platform
