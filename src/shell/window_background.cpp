#include "shell/window_background.h"

#include <fstream>
#include <optional>

#include "common/json.h"

namespace kelvane {
namespace {

// The default theme's root background: theme-50 of hue 343, and neutral-900 when dark.
constexpr std::string_view kDefaultLight = "#fdf1f8";
constexpr std::string_view kDefaultDark = "#171717";
// The page's opacity slider reaches down to 0.2.
constexpr double kMinOpacity = 0.2;
constexpr std::size_t kMaxRecordBytes = 4096;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" only.
std::optional<BackgroundColour> parse_hex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  double channel[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channel[i] = (hi * 16 + lo) / 255.0;
  }
  return BackgroundColour{channel[0], channel[1], channel[2], 1};
}

std::string_view string_field(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace

BackgroundColour window_background(std::string_view text, bool system_dark) {
  Json record = Json::object();
  if (auto parsed = parse_json(text); parsed && parsed->is_object()) record = std::move(*parsed);
  auto theme = string_field(record, "theme");
  bool dark = theme == "dark" || (theme != "light" && system_dark);
  auto colour = parse_hex(string_field(record, dark ? "dark" : "light"));
  if (!colour) colour = parse_hex(dark ? kDefaultDark : kDefaultLight);
  if (auto it = record.find("opacity"); it != record.end() && it->is_number()) {
    // As the page reads its own stored opacity: one outside the slider's range is fully opaque.
    double opacity = it->get<double>();
    if (opacity >= kMinOpacity && opacity <= 1) colour->alpha = opacity;
  }
  return *colour;
}

std::string read_window_background_record(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kWindowBackgroundFile, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxRecordBytes) return {};
  text.resize(got);
  return text;
}

}  // namespace kelvane
