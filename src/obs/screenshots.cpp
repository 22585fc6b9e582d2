// Screenshots: OBS renders and writes the file; we choose the folder and a name no earlier capture
// has taken.
#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

#include "common/clock.h"
#include "common/log.h"
#include "common/utf8.h"
#include "obs/client.h"
#include "obs/screenshot_path.h"

namespace kelvane::obs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSaveFailure = "Failed to save screenshot to OBS directory";

std::string utc_stamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Paths handed out lately: two captures in the same second must not both get the name before OBS
// has written either file.
class RecentPaths {
 public:
  std::string claim(const std::string& directory, const std::string& stem, const std::string& extension) {
    std::lock_guard lk(mutex_);
    std::string path = join_screenshot_path(directory, stem + "." + extension);
    for (int n = 2; taken(path); ++n) path = join_screenshot_path(directory, fmt::format("{}_{}.{}", stem, n, extension));
    recent_.push_back(path);
    if (recent_.size() > kKept) recent_.pop_front();
    return path;
  }

 private:
  static constexpr std::size_t kKept = 256;
  bool taken(const std::string& path) const {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    return std::find(recent_.begin(), recent_.end(), path) != recent_.end();
  }
  std::mutex mutex_;
  std::deque<std::string> recent_;
};

RecentPaths& recent_paths() {
  static RecentPaths paths;
  return paths;
}

}  // namespace

std::string screenshot_file_stem(std::string_view source_name, std::chrono::system_clock::time_point t) {
  std::string safe(source_name);
  for (char& c : safe)
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  return fmt::format("screenshot_{}_{}", safe, utc_stamp(t));
}

std::string join_screenshot_path(std::string_view directory, std::string_view file_name) {
  fs::path dir(directory);
  std::error_code ec;
  std::string base = dir.is_absolute() ? std::string(directory) : (fs::current_path(ec) / dir).string();
  if (!base.ends_with('/')) base += '/';
  return base + std::string(file_name);
}

ObsResult<std::string> OBSWebSocketClient::get_screenshots_directory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(OBSClientError::request("Failed to get current directory", ec.message()));
  fs::path dir = cwd / "obs_screenshots";
  if (!fs::exists(dir, ec) && !fs::create_directories(dir, ec) && ec)
    return std::unexpected(OBSClientError::request("Failed to create screenshots directory", ec.message()));
  std::string text = utf8::lossy(dir.string());
  log::out("[OBS] Using screenshots directory: {}", log::escape(text));
  return text;
}

rt::Task<ObsResult<std::string>> OBSWebSocketClient::save_source_screenshot(std::string source_name,
                                                                          std::string image_format,
                                                                          std::string directory) const {
  if (!connection) co_return std::unexpected(OBSClientError::not_connected());
  // An empty folder would leave the file to wherever OBS happens to run.
  if (directory.empty()) {
    auto refused = OBSClientError::request(kSaveFailure, "no folder given");
    log::out("[OBS] {}", refused.message);
    co_return std::unexpected(refused);
  }
  std::string path =
      recent_paths().claim(directory, screenshot_file_stem(source_name, clock::system_now()), image_format);
  log::out("[OBS] Saving screenshot: {} -> {}", log::escape(source_name), log::escape(path));
  Json data = {{"sourceName", source_name}, {"imageFormat", image_format}, {"imageFilePath", path}};
  const auto limit = options.timeouts.screenshot;
  auto r = co_await call("SaveSourceScreenshot", std::move(data), kSaveFailure, limit);
  if (!r) {
    log::out("[OBS] {}", log::escape(r.error().message));
    co_return std::unexpected(r.error());
  }
  log::out("[OBS] Screenshot saved successfully: {}", log::escape(path));
  co_return path;
}

}  // namespace kelvane::obs
