#pragma once
// A scripted NVIDIA management library: a shared object with the entry points the hardware controller
// loads, plus two of its own for tests, reached through FakeNvml below.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/nvml/nvml_api.h"

namespace kelvane::testing {

struct FakeNvmlScript {
  using Return = platform::nvml::Return;
  Return init = Return::Success;
  unsigned int device_count = 1;
  Return count = Return::Success;
  Return handle = Return::Success;
  unsigned int usage_percent = 0;
  Return utilization = Return::Success;
  unsigned long long memory_total = 0;
  unsigned long long memory_used = 0;
  Return memory = Return::Success;
  unsigned int temperature = 0;
  Return temperature_result = Return::Success;
};

// A GPU with 8 GiB of which 2 GiB are used, at the given load and temperature.
inline FakeNvmlScript gpu_at(unsigned usage, unsigned temperature) {
  FakeNvmlScript s;
  s.usage_percent = usage;
  s.temperature = temperature;
  s.memory_total = 8ull << 30;
  s.memory_used = 2ull << 30;
  return s;
}

struct FakeNvmlCalls {
  int init = 0;      // nvmlInit_v2 calls that succeeded
  int shutdown = 0;  // nvmlShutdown calls
  int open = 0;      // initialised right now (init minus shutdown)
};

}  // namespace kelvane::testing

extern "C" {
void fake_nvml_reset();
void fake_nvml_set_script(const kelvane::testing::FakeNvmlScript* script);
kelvane::testing::FakeNvmlCalls fake_nvml_calls();
}

namespace kelvane::testing {

// Holds the fake loaded, so its script and counts survive the controller unloading it.
class FakeNvml {
 public:
  explicit FakeNvml(std::string path) : path_(std::move(path)), handle_(::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(::dlerror());
    set_ = reinterpret_cast<decltype(set_)>(::dlsym(handle_, "fake_nvml_set_script"));
    calls_ = reinterpret_cast<decltype(calls_)>(::dlsym(handle_, "fake_nvml_calls"));
    reinterpret_cast<decltype(&fake_nvml_reset)>(::dlsym(handle_, "fake_nvml_reset"))();
  }
  ~FakeNvml() { ::dlclose(handle_); }
  FakeNvml(const FakeNvml&) = delete;

  const std::string& path() const { return path_; }
  void set(const FakeNvmlScript& script) { set_(&script); }
  FakeNvmlCalls calls() const { return calls_(); }

 private:
  std::string path_;
  void* handle_;
  decltype(&fake_nvml_set_script) set_ = nullptr;
  decltype(&fake_nvml_calls) calls_ = nullptr;
};

}  // namespace kelvane::testing
