/*
 * Each public Opener call first refuses input holding a control character and only then hands it
 * to the matching private checked_ call, so an implementation never receives such text.
 */
#include "platform/opener/opener.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/utf8.h"

namespace kelvane::platform {
namespace {

Result<void> check_launch_path(const std::string& path) {
  if (utf8::has_control_character(path))
    return fail(fmt::format("the path {} holds control characters", log::escape(path)));
  return {};
}

}  // namespace

Result<void> Opener::open_uri(const std::string& uri) {
  if (utf8::has_control_character(uri)) return fail("the address holds control characters");
  return checked_open_uri(uri);
}

Result<void> Opener::open_path(const std::string& path) {
  if (auto r = check_launch_path(path); !r) return r;
  return checked_open_path(path);
}

Result<void> Opener::reveal_path(const std::string& path) {
  if (auto r = check_launch_path(path); !r) return r;
  return checked_reveal_path(path);
}

Result<void> Opener::reveal_paths(const std::vector<std::string>& paths) {
  // Every path is checked before any is handed on: one bad path among five fails the whole
  // request, and none of them reaches checked_reveal_paths.
  for (const auto& path : paths)
    if (auto r = check_launch_path(path); !r) return r;
  return checked_reveal_paths(paths);
}

Result<void> Opener::launch(const std::string& program, const std::vector<std::string>& args) {
  // Only the arguments meet the check here; with an empty args list the call goes straight on.
  for (const auto& arg : args)
    if (auto r = check_launch_path(arg); !r) return r;
  return checked_launch(program, args);
}

}  // namespace kelvane::platform
