#pragma once
// Captures the lines the system logs while the object lives.
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace kelvane::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;

  std::vector<std::string> out() const;
  std::vector<std::string> err() const;
  // Whether any line of either stream contains `text`.
  bool contains(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_;
};

}  // namespace kelvane::testing
