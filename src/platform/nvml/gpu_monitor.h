#pragma once
// The first NVIDIA GPU as one monitoring run sees it. NVML is initialised and the device found once
// per run, not per reading: while it is absent (or shows no device) it is tried again at most every
// kRetryAfter, and a query error that means the driver went away closes it, so a driver installed or
// removed is still noticed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/nvml/nvml_library.h"

namespace kelvane::platform::nvml {

struct GpuReading {
  bool available = false;  // a handle to GPU 0 was obtained
  // Each empty when its own query failed.
  std::optional<unsigned int> usage_percent;
  std::optional<std::uint64_t> memory_total_bytes;
  std::optional<std::uint64_t> memory_used_bytes;
  std::optional<unsigned int> temperature_celsius;
};

class GpuMonitor {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kRetryAfter{5};

  // `library` is the soname in the program; tests give the path of a fake.
  explicit GpuMonitor(std::string library = kSoname);

  // Whether NVML is open with at least one device (opening it when due).
  bool nvml_available(TimePoint now);
  GpuReading read(TimePoint now);

  bool is_open() const { return nvml_ != nullptr; }

 private:
  bool ensure_open(TimePoint now);
  void close_until_retry(TimePoint now);

  std::string library_;
  std::unique_ptr<Library> nvml_;
  Device device_ = nullptr;  // GPU 0 of the open library; null until found
  std::optional<TimePoint> next_attempt_;
};

}  // namespace kelvane::platform::nvml
