#pragma once
// Only one instance per state folder: the first start holds a lock file in that folder and listens on a
// unix socket beside it; a later start hands its arguments and working directory to it and is told to
// exit. Both live in the folder itself, whatever the environment says (XDG_RUNTIME_DIR included), so
// every start on one folder meets the same lock. The folder is this user's and nobody else may write
// it, so no other user can take the names. The lock goes with the holder, so a crash leaves nothing
// that blocks the next start.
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

  // `own_dir` is a folder of this user's that the page cannot write (the state folder), created
  // private when missing. Answers the guard when this is the first instance; nullptr when another
  // instance took the hand-over.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& own_dir,
                                                        const std::vector<std::string>& args, OnSecond on_second);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;

  // The socket's path; the lock file is the same path ending in ".lock".
  static std::filesystem::path socket_path(const std::filesystem::path& own_dir);

 private:
  SingleInstance(int lock_fd, int fd, OnSecond on_second);
  void serve();
  int lock_fd_;
  int fd_;
  OnSecond on_second_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kelvane
