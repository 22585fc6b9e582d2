#pragma once
// How a screenshot's file is named and where it goes.
#include <chrono>
#include <string>
#include <string_view>

namespace kelvane::obs {

// "screenshot_<source>_<UTC %Y%m%d_%H%M%S>", blanks, '/' and '\' in the source name made '_'.
std::string screenshot_file_stem(std::string_view source_name, std::chrono::system_clock::time_point t);

// The folder and the name joined with '/'; a relative folder is taken from the working directory.
std::string join_screenshot_path(std::string_view directory, std::string_view file_name);

}  // namespace kelvane::obs
