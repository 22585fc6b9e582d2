#pragma once
// Avatar parameter values are polled through the page: every tick one batch request names the watched
// parameters, the page answers value by value, and a value that moved by more than 0.001 is announced
// to the page and sent to the graphs as a parameter change.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/record.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/sync.h"
#include "graph/executor.h"
#include "graph/parameter_monitor_seam.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

struct ParameterValueResponse {
  std::string parameter_name;
  double value = 0;
  double min = 0;
  double max = 0;
  double default_value = 0;
  static constexpr auto kelvane_record() {
    return rec::record("ParameterValueResponse", rec::field("parameter_name", &ParameterValueResponse::parameter_name),
                       rec::field("value", &ParameterValueResponse::value),
                       rec::field("min", &ParameterValueResponse::min), rec::field("max", &ParameterValueResponse::max),
                       rec::field("default_value", &ParameterValueResponse::default_value));
  }
};

struct MonitoredParameter {
  std::string name;
  double last_value = 0;                             // 0.0 until the first answer
  std::optional<ParameterValueResponse> last_answer;  // the latest answer with its range
  std::uint64_t last_update_ms = 0;
  std::uint64_t update_count = 0;
};

inline constexpr std::chrono::milliseconds kParameterPollInterval{250};
// A change of at most this much is noise.
inline constexpr double kParameterChangeThreshold = 0.001;

class ParameterMonitor : public ProcessorParameterMonitor {
 public:
  explicit ParameterMonitor(AppHandle& app, std::chrono::milliseconds poll_interval = kParameterPollInterval);

  // False when the running state's lock is broken.
  bool is_running() const;
  // Starts one polling task; on a running monitor it does nothing.
  Result<void> start();
  Result<void> stop() override;
  Result<void> add_parameter(const std::string& name);
  Result<void> remove_parameter(const std::string& name);
  std::vector<std::string> get_monitored_parameters() const;
  Result<void> handle_parameter_response(ParameterValueResponse report);
  // The latest answer for a watched name; an error for a name not watched or not answered yet.
  Result<ParameterValueResponse> last_known_value(const std::string& name) const;

  rt::Task<void> sync(std::set<std::string> parameter_ids, bool has_active_triggers) override;

  std::chrono::milliseconds poll_interval() const { return poll_interval_; }
  // Polling tasks alive right now (0 or 1 once a stop or start has settled).
  int active_pollers() const { return shared_->pollers.load(); }

 private:
  struct RunState {
    bool running = false;
    // Each start gets its own number; a polling task whose number is no longer current ends, so a
    // quick stop and start never leaves two pollers.
    std::uint64_t generation = 0;
  };
  struct Shared {
    sync::Mutex<std::map<std::string, MonitoredParameter>> parameters;
    sync::Mutex<RunState> run;
    std::atomic<int> pollers{0};
  };
  static rt::Task<void> poll(AppHandle* app, std::shared_ptr<Shared> shared, std::chrono::milliseconds interval,
                             std::uint64_t generation);

  AppHandle* app_;
  std::chrono::milliseconds poll_interval_;
  std::shared_ptr<Shared> shared_;
};

// What start-up registers so that every new processor keeps a polling monitor of its own.
ParameterMonitorFactory polling_parameter_monitor_factory();
ProcessorOptions processor_options_with_parameter_monitor();

}  // namespace kelvane::graph
