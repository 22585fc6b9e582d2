/*
 * Describes one window as the foreground-window monitor reports it, with a record descriptor so it
 * can be written and read under named fields.
 */
#pragma once
// One application window as the foreground-window monitor reports it.
#include <cstdint>
#include <optional>
#include <string>

#include "common/record.h"

namespace kelvane::graph {

struct WindowInfo {
  std::string process_name;
  std::string window_title;
  std::uint32_t process_id = 0;
  std::optional<std::string> executable_path;
  std::optional<std::string> icon_data;  // "data:image/bmp;base64,..."
  static constexpr auto kelvane_record() {
    // The record's field names are the snake_case member names, so these exact keys are what a
    // reader of the record sees.
    return rec::record("WindowInfo", rec::field("process_name", &WindowInfo::process_name),
                       rec::field("window_title", &WindowInfo::window_title),
                       rec::field("process_id", &WindowInfo::process_id),
                       rec::field("executable_path", &WindowInfo::executable_path),
                       rec::field("icon_data", &WindowInfo::icon_data));
  }
};

}  // namespace kelvane::graph
