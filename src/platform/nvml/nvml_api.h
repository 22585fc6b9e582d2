#pragma once
// The few parts of the NVIDIA Management Library's C interface that the hardware controller calls,
// declared from the library's published behaviour. Nothing links against it: it is loaded at run time.
#include <cstdint>

namespace kelvane::platform::nvml {

// nvmlReturn_t. Only the codes that change what the caller does are named.
enum class Return : int {
  Success = 0,
  Uninitialized = 1,
  NotSupported = 3,
  DriverNotLoaded = 9,
  GpuIsLost = 15,
  LibRmVersionMismatch = 18,
  ArgumentVersionMismatch = 25,
  Unknown = 999,
};

struct DeviceRecord;
using Device = DeviceRecord*;

struct Utilization {
  unsigned int gpu = 0;     // percent of time a kernel ran
  unsigned int memory = 0;  // percent of time memory was read or written
};

// nvmlMemory_v2_t: byte counts, with a version word the library checks.
struct MemoryV2 {
  unsigned int version = 0;
  unsigned long long total = 0;
  unsigned long long reserved = 0;
  unsigned long long free = 0;
  unsigned long long used = 0;
};
inline constexpr unsigned int kMemoryV2Version = static_cast<unsigned int>(sizeof(MemoryV2)) | (2u << 24);

enum class TemperatureSensor : int { Gpu = 0 };

// The entry points by the names the library exports.
using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using DeviceGetCountFn = Return (*)(unsigned int*);
using DeviceGetHandleByIndexFn = Return (*)(unsigned int, Device*);
using DeviceGetUtilizationRatesFn = Return (*)(Device, Utilization*);
using DeviceGetMemoryInfoV2Fn = Return (*)(Device, MemoryV2*);
using DeviceGetTemperatureFn = Return (*)(Device, TemperatureSensor, unsigned int*);

// Found by the loader's search order only, never as a path.
inline constexpr const char* kSoname = "libnvidia-ml.so.1";

}  // namespace kelvane::platform::nvml
