/*
 * Routes each logged line into the out or err vector through log::set_sink while the object lives,
 * then hands it to an optional hook.
 */
#include "support/log_capture.h"

namespace kelvane::testing {

LogCapture::LogCapture() {
  log::set_sink([this](log::Stream s, std::string_view line) {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lk(mutex_);
      (s == log::Stream::Out ? out_ : err_).emplace_back(line);
      // The hook is copied under the lock and called after it is released, so a hook that calls
      // out(), err() or contains() cannot deadlock on the mutex.
      hook = hook_;
    }
    if (hook) hook(line);
  });
}

LogCapture::~LogCapture() { log::set_sink(nullptr); }

std::vector<std::string> LogCapture::out() const {
  std::lock_guard lk(mutex_);
  return out_;
}

std::vector<std::string> LogCapture::err() const {
  std::lock_guard lk(mutex_);
  return err_;
}

void LogCapture::on_line(std::function<void(std::string_view)> hook) {
  std::lock_guard lk(mutex_);
  hook_ = std::move(hook);
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lk(mutex_);
  for (const auto* v : {&out_, &err_})
    for (const auto& l : *v)
      if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace kelvane::testing
