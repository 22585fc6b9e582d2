/*
 * Implements the test app. Emitted events are recorded under one mutex, with hooks that make the
 * nth emit attempt, or every attempt, fail. invoke runs a registered command and waits for its
 * callback. A command may answer from another thread, so invoke blocks on a future until the
 * callback sets it or the time-out passes.
 */
#include "support/fake_app.h"

#include <fmt/format.h>

#include <future>

namespace kelvane::testing {

Result<void> FakeApp::emit_json(std::string_view event, const OJson& payload) {
  std::lock_guard lk(mutex_);
  // Attempts are counted before the failure checks, so fail_emit's n counts failed attempts too
  // and starts at 1.
  ++attempts_;
  // A fail-all text wins over any per-attempt failure.
  if (fail_all_) return fail(*fail_all_);
  for (const auto& [n, text] : fail_at_)
    if (n == attempts_) return fail(text);
  // The payload is stored in read form, so tests compare it as Json.
  emitted_.push_back(Emitted{std::string(event), to_read_form(payload)});
  return {};
}

void FakeApp::fail_emit(std::size_t n, std::string text) {
  std::lock_guard lk(mutex_);
  fail_at_.emplace_back(n, std::move(text));
}

void FakeApp::fail_all_emits(std::optional<std::string> text) {
  std::lock_guard lk(mutex_);
  fail_all_ = std::move(text);
}

std::vector<Emitted> FakeApp::emitted() const {
  std::lock_guard lk(mutex_);
  return emitted_;
}

std::vector<Emitted> FakeApp::emitted(std::string_view event) const {
  std::lock_guard lk(mutex_);
  std::vector<Emitted> out;
  for (const auto& e : emitted_)
    if (e.event == event) out.push_back(e);
  return out;
}

std::size_t FakeApp::emit_attempts() const {
  std::lock_guard lk(mutex_);
  return attempts_;
}

void FakeApp::clear_emitted() {
  std::lock_guard lk(mutex_);
  emitted_.clear();
}

CommandResult FakeApp::invoke(const std::string& name, Json args, std::chrono::milliseconds timeout) {
  // The shared_ptr keeps the promise alive for a callback that answers after invoke has already
  // timed out and returned.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  bool handled = commands.dispatch(*this, name, std::move(args), [promise](CommandResult r) {
    promise->set_value(std::move(r));
  });
  // dispatch returns false when no command has this name, and then no callback is waited for.
  if (!handled) return fail(fmt::format("Command {} not found", name));
  if (future.wait_for(timeout) != std::future_status::ready)
    return fail(fmt::format("test: command {} did not answer in time", name));
  return future.get();
}

void keep_until_exit(std::shared_ptr<void> object) {
  static std::mutex mutex;
  // Never destroyed: a destructor at exit would free what a runtime thread still reads.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  // The lock lets several threads add objects at once.
  std::lock_guard lock(mutex);
  kept->push_back(std::move(object));
}

}  // namespace kelvane::testing
