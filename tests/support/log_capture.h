#pragma once
// Captures the lines the system logs while the object lives.
#include <functional>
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
  // Runs on the logging thread for every later line, after it was captured: a test can act at the
  // moment a line is written. It must not log.
  void on_line(std::function<void(std::string_view)> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_;
  std::function<void(std::string_view)> hook_;
};

}  // namespace kelvane::testing
