#include "platform/nvml/nvml_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace kelvane::platform::nvml {
namespace {

template <class Fn>
bool resolve(void* handle, const char* symbol, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, symbol));
  return out != nullptr;
}

}  // namespace

Result<std::unique_ptr<Library>> Library::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? why : "cannot load the NVIDIA management library");
  }
  auto lib = std::make_unique<Library>(Loaded{}, handle);
  InitFn init = nullptr;
  const char* missing = nullptr;
  if (!resolve(handle, "nvmlInit_v2", init)) missing = "nvmlInit_v2";
  else if (!resolve(handle, "nvmlShutdown", lib->shutdown_)) missing = "nvmlShutdown";
  else if (!resolve(handle, "nvmlDeviceGetCount_v2", lib->get_count_)) missing = "nvmlDeviceGetCount_v2";
  else if (!resolve(handle, "nvmlDeviceGetHandleByIndex_v2", lib->get_handle_)) missing = "nvmlDeviceGetHandleByIndex_v2";
  else if (!resolve(handle, "nvmlDeviceGetUtilizationRates", lib->get_utilization_)) missing = "nvmlDeviceGetUtilizationRates";
  else if (!resolve(handle, "nvmlDeviceGetMemoryInfo_v2", lib->get_memory_)) missing = "nvmlDeviceGetMemoryInfo_v2";
  else if (!resolve(handle, "nvmlDeviceGetTemperature", lib->get_temperature_)) missing = "nvmlDeviceGetTemperature";
  if (missing) {
    lib->shutdown_ = nullptr;  // never initialised
    return fail(fmt::format("{} not found", missing));
  }
  if (auto rc = init(); rc != Return::Success) {
    lib->shutdown_ = nullptr;
    return fail(fmt::format("nvmlInit_v2 failed: {}", static_cast<int>(rc)));
  }
  return lib;
}

Library::~Library() {
  if (shutdown_) shutdown_();
  ::dlclose(handle_);
}

}  // namespace kelvane::platform::nvml
