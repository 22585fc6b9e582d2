#pragma once
// An opener for tests: records every call that passes the openers' check, starts nothing, and fails
// the calls it is told to.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener/opener.h"

namespace kelvane::platform {

class RecordingOpener : public Opener {
 public:
  struct Call {
    std::string what;  // "open_uri", "open_path", "reveal_path", "reveal_paths" or "launch"
    std::string target;  // the address, the path or the program; empty for "reveal_paths"
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
  };

  // Every later call of the kind `what` fails with `text` (recorded all the same); nullopt heals.
  void fail(const std::string& what, std::optional<std::string> text);
  std::vector<Call> calls() const;

 private:
  Result<void> checked_open_uri(const std::string& uri) override;
  Result<void> checked_open_path(const std::string& path) override;
  Result<void> checked_reveal_path(const std::string& path) override;
  Result<void> checked_reveal_paths(const std::vector<std::string>& paths) override;
  Result<void> checked_launch(const std::string& program, const std::vector<std::string>& args) override;
  Result<void> record(Call call);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, std::string>> failing_;
};

}  // namespace kelvane::platform
