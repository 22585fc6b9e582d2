// The fake library itself: every answer comes from the script; a query before nvmlInit_v2 or after
// nvmlShutdown answers "uninitialised", and a memory query with the wrong version word is refused.
#include "fake_nvml.h"

#include <mutex>

namespace {

using kelvane::platform::nvml::Device;
using kelvane::platform::nvml::MemoryV2;
using kelvane::platform::nvml::Return;
using kelvane::platform::nvml::TemperatureSensor;
using kelvane::platform::nvml::Utilization;
using kelvane::testing::FakeNvmlCalls;
using kelvane::testing::FakeNvmlScript;

std::mutex g_mutex;
FakeNvmlScript g_script;
FakeNvmlCalls g_calls;
int g_device_record = 0;

// The script's answer, or "uninitialised" while the library is not open.
Return answer(Return scripted) { return g_calls.open > 0 ? scripted : Return::Uninitialized; }

}  // namespace

extern "C" {

// A fresh script and counts: the object may stay loaded from one test to the next.
__attribute__((visibility("default"))) void fake_nvml_reset() {
  std::lock_guard lk(g_mutex);
  g_script = FakeNvmlScript{};
  g_calls = FakeNvmlCalls{};
}

__attribute__((visibility("default"))) void fake_nvml_set_script(const FakeNvmlScript* script) {
  std::lock_guard lk(g_mutex);
  g_script = *script;
}

__attribute__((visibility("default"))) FakeNvmlCalls fake_nvml_calls() {
  std::lock_guard lk(g_mutex);
  return g_calls;
}

__attribute__((visibility("default"))) Return nvmlInit_v2() {
  std::lock_guard lk(g_mutex);
  if (g_script.init != Return::Success) return g_script.init;
  ++g_calls.init;
  ++g_calls.open;
  return Return::Success;
}

__attribute__((visibility("default"))) Return nvmlShutdown() {
  std::lock_guard lk(g_mutex);
  if (g_calls.open == 0) return Return::Uninitialized;
  ++g_calls.shutdown;
  --g_calls.open;
  return Return::Success;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetCount_v2(unsigned int* count) {
  std::lock_guard lk(g_mutex);
  auto rc = answer(g_script.count);
  if (rc == Return::Success) *count = g_script.device_count;
  return rc;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetHandleByIndex_v2(unsigned int index, Device* device) {
  std::lock_guard lk(g_mutex);
  auto rc = answer(g_script.handle);
  if (rc == Return::Success && index >= g_script.device_count) rc = static_cast<Return>(2);  // invalid argument
  if (rc == Return::Success) *device = reinterpret_cast<Device>(&g_device_record);
  return rc;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetUtilizationRates(Device, Utilization* out) {
  std::lock_guard lk(g_mutex);
  auto rc = answer(g_script.utilization);
  if (rc == Return::Success) *out = Utilization{g_script.usage_percent, 0};
  return rc;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetMemoryInfo_v2(Device, MemoryV2* out) {
  std::lock_guard lk(g_mutex);
  if (out->version != kelvane::platform::nvml::kMemoryV2Version) return Return::ArgumentVersionMismatch;
  auto rc = answer(g_script.memory);
  if (rc == Return::Success) {
    out->total = g_script.memory_total;
    out->used = g_script.memory_used;
    out->free = g_script.memory_total - g_script.memory_used;
    out->reserved = 0;
  }
  return rc;
}

__attribute__((visibility("default"))) Return nvmlDeviceGetTemperature(Device, TemperatureSensor sensor,
                                                                        unsigned int* celsius) {
  std::lock_guard lk(g_mutex);
  if (sensor != TemperatureSensor::Gpu) return Return::NotSupported;
  auto rc = answer(g_script.temperature_result);
  if (rc == Return::Success) *celsius = g_script.temperature;
  return rc;
}

}  // extern "C"
