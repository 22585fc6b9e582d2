#include "platform/nvml/gpu_monitor.h"

namespace kelvane::platform::nvml {
namespace {

// Codes after which the open library no longer answers for the machine's driver.
bool session_lost(Return rc) {
  switch (rc) {
    case Return::Uninitialized:
    case Return::DriverNotLoaded:
    case Return::GpuIsLost:
    case Return::LibRmVersionMismatch:
    case Return::Unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

GpuMonitor::GpuMonitor(std::string library) : library_(std::move(library)) {}

bool GpuMonitor::ensure_open(TimePoint now) {
  if (nvml_) return true;
  if (next_attempt_ && now < *next_attempt_) return false;
  auto opened = Library::open(library_);
  if (!opened) {
    next_attempt_ = now + kRetryAfter;
    return false;
  }
  nvml_ = std::move(*opened);
  return true;
}

void GpuMonitor::close_until_retry(TimePoint now) {
  device_ = nullptr;
  nvml_.reset();
  next_attempt_ = now + kRetryAfter;
}

bool GpuMonitor::nvml_available(TimePoint now) {
  if (device_) return true;
  if (!ensure_open(now)) return false;
  unsigned int count = 0;
  if (nvml_->device_count(count) != Return::Success || count == 0 ||
      nvml_->device_handle(0, device_) != Return::Success) {
    close_until_retry(now);
    return false;
  }
  return true;
}

GpuReading GpuMonitor::read(TimePoint now) {
  GpuReading out;
  if (!nvml_available(now)) return out;
  Device device = device_;
  out.available = true;
  bool lost = false;
  Utilization utilization;
  if (auto rc = nvml_->utilization(device, utilization); rc == Return::Success)
    out.usage_percent = utilization.gpu;
  else
    lost |= session_lost(rc);
  MemoryV2 memory;
  if (auto rc = nvml_->memory(device, memory); rc == Return::Success) {
    out.memory_total_bytes = memory.total;
    out.memory_used_bytes = memory.used;
  } else {
    lost |= session_lost(rc);
  }
  unsigned int celsius = 0;
  if (auto rc = nvml_->temperature(device, celsius); rc == Return::Success)
    out.temperature_celsius = celsius;
  else
    lost |= session_lost(rc);
  if (lost) close_until_retry(now);
  return out;
}

}  // namespace kelvane::platform::nvml
