#pragma once
// What the window shows under the page until the page has painted its first frame: the page's own
// background, from the record the page keeps in the data folder (the default theme's before it has
// written one).
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view kWindowBackgroundFile = "window-background.json";

struct BackgroundColour {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const BackgroundColour&) const = default;
};

/** The page's background in the scheme in force, by the record's text; what it lacks is the default theme's. */
BackgroundColour window_background(std::string_view record, bool system_dark);

/** The record's text in `data_dir`; empty when it is missing, unreadable or larger than any record. */
std::string read_window_background_record(const std::filesystem::path& data_dir);

}  // namespace kelvane
