#pragma once
// NVML opened: the library loaded and initialised while the object lives.
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/nvml/nvml_api.h"

namespace kelvane::platform::nvml {

class Library {
 public:
  // Loads `name` (the soname in the program), resolves every entry point and calls nvmlInit_v2.
  static Result<std::unique_ptr<Library>> open(const std::string& name);
  // nvmlShutdown, then unloads.
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  Return device_count(unsigned int& count) const { return get_count_(&count); }
  Return device_handle(unsigned int index, Device& device) const { return get_handle_(index, &device); }
  Return utilization(Device device, Utilization& out) const { return get_utilization_(device, &out); }
  Return memory(Device device, MemoryV2& out) const {
    out.version = kMemoryV2Version;
    return get_memory_(device, &out);
  }
  Return temperature(Device device, unsigned int& celsius) const {
    return get_temperature_(device, TemperatureSensor::Gpu, &celsius);
  }

 private:
  struct Loaded {};

 public:
  Library(Loaded, void* handle) : handle_(handle) {}

 private:
  void* handle_;
  ShutdownFn shutdown_ = nullptr;
  DeviceGetCountFn get_count_ = nullptr;
  DeviceGetHandleByIndexFn get_handle_ = nullptr;
  DeviceGetUtilizationRatesFn get_utilization_ = nullptr;
  DeviceGetMemoryInfoV2Fn get_memory_ = nullptr;
  DeviceGetTemperatureFn get_temperature_ = nullptr;
};

}  // namespace kelvane::platform::nvml
