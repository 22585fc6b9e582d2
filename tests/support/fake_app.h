#pragma once
// The application handle as tests see it: a real state registry and command table, every emit
// recorded in order, and emits that can be told to fail.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "shell/app_handle.h"
#include "shell/command_table.h"

namespace kelvane::testing {

struct Emitted {
  std::string event;
  Json payload;  // as the page would read it
};

class FakeApp : public AppHandle {
 public:
  Result<void> emit_json(std::string_view event, const OJson& payload) override;
  StateRegistry& states() override { return registry; }

  // Emit number n (1-based, counting every attempt) fails with `text`.
  void fail_emit(std::size_t n, std::string text = "fake emit failure");
  // Every emit from now on fails with `text`; nullopt heals.
  void fail_all_emits(std::optional<std::string> text = "fake emit failure");

  std::vector<Emitted> emitted() const;
  std::vector<Emitted> emitted(std::string_view event) const;
  std::size_t emit_attempts() const;
  void clear_emitted();

  // Dispatches as the page would and waits for the answer; unknown names answer "Command {} not found".
  CommandResult invoke(const std::string& name, Json args = Json::object(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  StateRegistry registry;
  CommandTable commands;

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::size_t attempts_ = 0;
  std::vector<std::pair<std::size_t, std::string>> fail_at_;
  std::optional<std::string> fail_all_;
};

// Keeps `object` alive for the rest of the process, static destruction included: work a test
// detached may still use it while the binary exits.
void keep_until_exit(std::shared_ptr<void> object);

}  // namespace kelvane::testing
