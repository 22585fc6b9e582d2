#pragma once
// A fresh, empty working directory for one test, the previous one restored afterwards: the default
// screenshot folder is made inside the working directory.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace kelvane::obs::testing {

class ScratchWorkingDirectory {
 public:
  explicit ScratchWorkingDirectory(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid())),
        before_(std::filesystem::current_path()) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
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
