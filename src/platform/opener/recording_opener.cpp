/*
 * Stands in for an opener by recording each checked call under its kind and answering it with
 * success or with the failure text set for that kind; one mutex guards both the call list and the
 * failure list.
 */
#include "platform/opener/recording_opener.h"

#include <algorithm>

namespace kelvane::platform {

Result<void> RecordingOpener::record(Call call) {
  std::lock_guard lk(mutex_);
  auto it = std::find_if(failing_.begin(), failing_.end(), [&](const auto& f) { return f.first == call.what; });
  // The call is recorded before any failure is returned, so a failed call still shows up in
  // calls().
  calls_.push_back(std::move(call));
  if (it != failing_.end()) return kelvane::fail(it->second);
  return {};
}

Result<void> RecordingOpener::checked_open_uri(const std::string& uri) { return record({"open_uri", uri, {}}); }
Result<void> RecordingOpener::checked_open_path(const std::string& path) { return record({"open_path", path, {}}); }
Result<void> RecordingOpener::checked_reveal_path(const std::string& path) { return record({"reveal_path", path, {}}); }
Result<void> RecordingOpener::checked_reveal_paths(const std::vector<std::string>& paths) {
  return record({"reveal_paths", "", paths});
}
Result<void> RecordingOpener::checked_launch(const std::string& program, const std::vector<std::string>& args) {
  return record({"launch", program, args});
}

void RecordingOpener::fail(const std::string& what, std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  // Erasing first keeps at most one entry per kind, so a second fail call replaces the text and
  // nullopt simply removes it.
  std::erase_if(failing_, [&](const auto& f) { return f.first == what; });
  if (text) failing_.emplace_back(what, std::move(*text));
}

std::vector<RecordingOpener::Call> RecordingOpener::calls() const {
  std::lock_guard lk(mutex_);
  return calls_;
}

}  // namespace kelvane::platform
