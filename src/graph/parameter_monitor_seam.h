#pragma once
// The processor keeps a parameter monitor of its own that follows the active parameter triggers.
// The polling monitor implements this interface; without one the processor keeps an idle one.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/result.h"
#include "common/runtime.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

class ProcessorParameterMonitor {
 public:
  virtual ~ProcessorParameterMonitor() = default;
  virtual Result<void> stop() = 0;
  // Brings the watched names in line with the active parameter triggers.
  virtual rt::Task<void> sync(std::set<std::string> parameter_ids, bool has_active_triggers) = 0;
};

class IdleParameterMonitor : public ProcessorParameterMonitor {
 public:
  Result<void> stop() override { return {}; }
  rt::Task<void> sync(std::set<std::string>, bool) override { co_return; }
};

using ParameterMonitorFactory = std::function<std::shared_ptr<ProcessorParameterMonitor>(AppHandle&)>;

}  // namespace kelvane::graph
