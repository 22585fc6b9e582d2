#pragma once
// A fresh, empty working directory for one test, the previous one restored afterwards: the default
// screenshot folder is made inside the working directory.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace kelvane::obs::testing {

class ScratchWorkingDirectory {
 public:
  // A folder no earlier case had: the client remembers the screenshot names it handed out in this
  // process, so a case repeated in the same folder at the same fake time would find its names taken.
  explicit ScratchWorkingDirectory(const std::string& name) : before_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", name)).string();
    if (!::mkdtemp(pattern.data()))
      throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchWorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, before_;
};

}  // namespace kelvane::obs::testing
