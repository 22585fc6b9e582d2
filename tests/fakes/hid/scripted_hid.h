#pragma once
// A HID library whose device answers reads from a script that a test writes: reports as byte
// arrays, time-outs and failures, then either time-outs or failures for ever. Reads never wait, so
// a script runs as fast as its reader asks. Shared between the test's thread and a reader thread:
// every call takes one lock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/hid/hid_device.h"

namespace kelvane::testing {

struct HidTimeout {};
struct HidFailure {
  std::string text;
};
using HidStep = std::variant<std::vector<std::uint8_t>, HidTimeout, HidFailure>;

class ScriptedHidDevice {
 public:
  void push(HidStep step) {
    std::lock_guard lk(m_);
    script_.push_back(std::move(step));
  }
  // What every read answers once the script has run out: nothing means a time-out.
  void then_fail(std::optional<std::string> text) {
    std::lock_guard lk(m_);
    exhausted_ = std::move(text);
  }
  // The time-out of every read so far, in order.
  std::vector<std::chrono::milliseconds> timeouts() const {
    std::lock_guard lk(m_);
    return timeouts_;
  }
  std::size_t pending() const {
    std::lock_guard lk(m_);
    return script_.size();
  }
  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }

  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    std::lock_guard lk(m_);
    timeouts_.push_back(timeout);
    if (script_.empty()) {
      if (exhausted_) return fail(*exhausted_);
      return std::size_t{0};
    }
    HidStep step = std::move(script_.front());
    script_.pop_front();
    if (auto* failure = std::get_if<HidFailure>(&step)) return fail(failure->text);
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&step);
    if (!bytes) return std::size_t{0};
    std::size_t n = std::min(bytes->size(), buffer.size());
    std::copy_n(bytes->begin(), n, buffer.begin());
    return n;
  }
  void close() {
    std::lock_guard lk(m_);
    closed_ = true;
  }

 private:
  mutable std::mutex m_;
  std::deque<HidStep> script_;
  std::optional<std::string> exhausted_;
  std::vector<std::chrono::milliseconds> timeouts_;
  bool closed_ = false;
};

// What the reader owns: closing it marks the scripted device closed.
class ScriptedHidHandle : public platform::hid::HidDevice {
 public:
  explicit ScriptedHidHandle(std::shared_ptr<ScriptedHidDevice> device) : device_(std::move(device)) {}
  ~ScriptedHidHandle() override { device_->close(); }
  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    return device_->read(buffer, timeout);
  }

 private:
  std::shared_ptr<ScriptedHidDevice> device_;
};

// Every open hands out the next device, a fresh one when none was queued.
class ScriptedHidLibrary : public platform::hid::HidLibrary {
 public:
  std::optional<std::string> init_error;
  std::optional<std::string> open_error;

  // The device the next open hands out.
  std::shared_ptr<ScriptedHidDevice> next_device() {
    std::lock_guard lk(m_);
    if (!next_) next_ = std::make_shared<ScriptedHidDevice>();
    return next_;
  }
  std::vector<std::shared_ptr<ScriptedHidDevice>> opened() const {
    std::lock_guard lk(m_);
    return opened_;
  }
  // The ids of every open, in order.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> open_ids() const {
    std::lock_guard lk(m_);
    return open_ids_;
  }

  Result<void> init() override {
    if (init_error) return fail(*init_error);
    return {};
  }
  Result<std::unique_ptr<platform::hid::HidDevice>> open(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::lock_guard lk(m_);
    open_ids_.emplace_back(vendor_id, product_id);
    if (open_error) return fail(*open_error);
    auto device = next_ ? std::move(next_) : std::make_shared<ScriptedHidDevice>();
    next_.reset();
    opened_.push_back(device);
    return std::unique_ptr<platform::hid::HidDevice>(std::make_unique<ScriptedHidHandle>(device));
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<ScriptedHidDevice> next_;
  std::vector<std::shared_ptr<ScriptedHidDevice>> opened_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> open_ids_;
};

// A DualSense input report of `size` bytes (id 0x01) with the accelerometer's x, y and z.
inline std::vector<std::uint8_t> dualsense_report(std::int16_t x, std::int16_t y, std::int16_t z, std::size_t size = 64,
                                                  std::uint8_t id = 0x01) {
  std::vector<std::uint8_t> r(size, 0);
  if (!r.empty()) r[0] = id;
  std::size_t at = 22;
  for (std::int16_t v : {x, y, z}) {
    auto u = static_cast<std::uint16_t>(v);
    if (at < size) r[at] = static_cast<std::uint8_t>(u & 0xFF);
    if (at + 1 < size) r[at + 1] = static_cast<std::uint8_t>(u >> 8);
    at += 2;
  }
  return r;
}

}  // namespace kelvane::testing
