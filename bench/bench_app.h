#pragma once
// The application as the benches see it: every event is turned into the bridge's message text, as
// the program does before any page receives it, and counted.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/bridge.h"

namespace kelvane::bench {

class SerialisingApp : public AppHandle {
 public:
  // `counted`: the event whose emits `matching` counts; empty counts none.
  explicit SerialisingApp(std::string counted = {}) : counted_(std::move(counted)) {}

  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    return count(event, event_message(event, payload));
  }
  Result<void> emit_text(std::string_view event, std::string_view payload_json) override {
    return count(event, event_message_text(event, payload_json));
  }
  StateRegistry& states() override { return registry; }

  StateRegistry registry;
  std::atomic<std::size_t> emits{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> matching{0};

 private:
  Result<void> count(std::string_view event, const Result<std::string>& text) {
    if (!text) return fail(text.error());
    bytes += text->size();
    ++emits;
    if (!counted_.empty() && event == counted_) ++matching;
    return {};
  }

  std::string counted_;
};

}  // namespace kelvane::bench
