#pragma once
// Only one instance per user data folder: the first start holds an abstract unix socket named
// after the folder; a later start hands its arguments and working directory to it and is told to
// exit. The name vanishes with the holder, so a crash leaves nothing stale behind.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace kelvane {

class SingleInstance {
 public:
  // Arguments and working directory of a later start.
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The guard when this is the first instance; nullptr when another instance took the hand-over.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& data_dir,
                                                        const std::vector<std::string>& args, OnSecond on_second);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;

  static std::string socket_name(const std::filesystem::path& data_dir);

 private:
  SingleInstance(int fd, OnSecond on_second);
  void serve();
  int fd_;
  OnSecond on_second_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kelvane
