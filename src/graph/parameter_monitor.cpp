// The parameter monitor: one polling task per start, answers handled value by value. Locks are held
// only for the step in memory; every emit and every send into the graphs happens after release.
#include "graph/parameter_monitor.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "graph/slots.h"

namespace kelvane::graph {
namespace {

std::string parameters_lock_error(const std::string& e) { return fmt::format("Failed to lock parameters: {}", e); }
std::string running_lock_error(const std::string& e) { return fmt::format("Failed to lock running state: {}", e); }

// JSON has no NaN or infinity, so such a value is sent as null instead; an old_value of inf goes
// out as null.
OJson number_or_null(double v) { return std::isfinite(v) ? OJson(v) : OJson(nullptr); }

// A copy of the processor in the managed slot, taken without keeping the slot locked.
std::shared_ptr<GraphProcessor> managed_processor(AppHandle& app, bool& broken) {
  // broken is reset first so the caller can tell a missing or empty slot (false) from a broken
  // lock (true); both give nullptr.
  broken = false;
  if (!app.states().has<GraphProcessorSlot>()) return nullptr;
  auto g = app.states().get<GraphProcessorSlot>().lock();
  if (!g) {
    broken = true;
    return nullptr;
  }
  // The slot may hold no processor. The copied shared_ptr outlives the guard, which is released
  // when the function returns.
  return **g ? ***g : nullptr;
}

}  // namespace

// The state lives in a shared_ptr because the spawned polling task holds its own copy and can
// outlast this object.
ParameterMonitor::ParameterMonitor(AppHandle& app, std::chrono::milliseconds poll_interval)
    : app_(&app), poll_interval_(poll_interval), shared_(std::make_shared<Shared>()) {}

bool ParameterMonitor::is_running() const {
  auto g = shared_->run.lock();
  return g && (*g)->running;
}

Result<void> ParameterMonitor::start() {
  std::uint64_t generation = 0;
  {
    auto g = shared_->run.lock();
    if (!g) return fail(running_lock_error(g.error()));
    // A start on a running monitor returns before the generation is bumped, so no second polling
    // task is spawned.
    if ((*g)->running) return {};
    (*g)->running = true;
    // The generation is bumped under the same lock that sets running, and the task spawned below
    // keeps this number to know whether it is still current.
    generation = ++(*g)->generation;
  }
  log::out("[ParameterMonitor] Starting parameter monitoring service ({}ms interval)", poll_interval_.count());
  // The task gets the app pointer and a copy of the shared state, not this, so it never touches
  // the monitor object itself.
  rt::spawn(poll(app_, shared_, poll_interval_, generation));
  return {};
}

// Only the flag is cleared; the task notices on its next tick and ends, so it can stay alive for
// up to one more interval.
Result<void> ParameterMonitor::stop() {
  {
    auto g = shared_->run.lock();
    if (!g) return fail(running_lock_error(g.error()));
    (*g)->running = false;
  }
  log::out("[ParameterMonitor] Parameter monitoring service stopped");
  return {};
}

rt::Task<void> ParameterMonitor::poll(AppHandle* app, std::shared_ptr<Shared> shared,
                                      std::chrono::milliseconds interval, std::uint64_t generation) {
  // Leave decrements the count on every exit, including each co_return, so active_pollers drops
  // back once a task ends.
  ++shared->pollers;
  struct Leave {
    Shared& s;
    ~Leave() { --s.pollers; }
  } leave{*shared};
  rt::Interval ticker(interval);
  for (;;) {
    // The wait comes first, so the first batch request goes out one interval after start, by which
    // time the names added right after start are listed.
    co_await ticker.tick();
    {
      auto g = shared->run.lock();
      // A broken running lock also ends the task.
      if (!g || !(*g)->running) {
        log::out("[ParameterMonitor] Parameter monitoring service stopped");
        co_return;
      }
      // A later start owns the polling now.
      if ((*g)->generation != generation) co_return;
    }
    std::vector<std::string> names;
    {
      auto g = shared->parameters.lock();
      // A broken parameters lock only skips this tick; polling goes on.
      if (!g) continue;
      names.reserve((*g)->size());
      // The names are copied and the lock is released before the emit below.
      for (const auto& [name, _] : **g) names.push_back(name);
    }
    // With nothing watched, no request goes out.
    if (names.empty()) continue;
    OJson payload = {{"parameter_names", names},
                     {"request_id", fmt::format("param_monitor_batch_{}", text::unix_ms_now())}};
    // A failed emit is logged, and polling carries on at the next tick.
    if (auto r = app->emit_json("mox_parameter_monitor_batch_request", payload); !r)
      log::out("[ParameterMonitor] Failed to emit batch parameter request: {}", r.error());
  }
}

Result<void> ParameterMonitor::add_parameter(const std::string& name) {
  auto g = shared_->parameters.lock();
  if (!g) return fail(parameters_lock_error(g.error()));
  // Adding a name already watched is a success that keeps the existing entry and its values.
  if ((*g)->contains(name)) {
    log::out("[ParameterMonitor] Parameter '{}' is already being monitored", log::escape(name));
    return {};
  }
  MonitoredParameter entry;
  entry.name = name;
  // last_update_ms starts at the time of adding, while last_value stays 0 until the first answer.
  entry.last_update_ms = text::unix_ms_now();
  (*g)->emplace(name, std::move(entry));
  log::out("[ParameterMonitor] Added parameter '{}' to monitoring list", log::escape(name));
  return {};
}

Result<void> ParameterMonitor::remove_parameter(const std::string& name) {
  auto g = shared_->parameters.lock();
  if (!g) return fail(parameters_lock_error(g.error()));
  // Removing a name that is not watched also succeeds, with a log line.
  if ((*g)->erase(name) > 0)
    log::out("[ParameterMonitor] Removed parameter '{}' from monitoring list", log::escape(name));
  else
    log::out("[ParameterMonitor] Parameter '{}' was not being monitored", log::escape(name));
  return {};
}

std::vector<std::string> ParameterMonitor::get_monitored_parameters() const {
  std::vector<std::string> out;
  auto g = shared_->parameters.lock();
  if (!g) return out;
  for (const auto& [name, _] : **g) out.push_back(name);
  return out;
}

Result<ParameterValueResponse> ParameterMonitor::last_known_value(const std::string& name) const {
  auto g = shared_->parameters.lock();
  if (!g) return fail(parameters_lock_error(g.error()));
  auto it = (*g)->find(name);
  if (it == (*g)->end()) return fail(fmt::format("Parameter '{}' is not being monitored", name));
  // An entry exists from the moment of adding, but last_answer stays empty until the page answers.
  if (!it->second.last_answer) return fail(fmt::format("No value received yet for parameter '{}'", name));
  return *it->second.last_answer;
}

Result<void> ParameterMonitor::handle_parameter_response(ParameterValueResponse report) {
  double old_value = 0;
  {
    auto g = shared_->parameters.lock();
    if (!g) return fail(parameters_lock_error(g.error()));
    auto it = (*g)->find(report.parameter_name);
    // An answer for a name no longer watched, for example one removed after the request went out,
    // is dropped as a success.
    if (it == (*g)->end()) return {};
    auto& entry = it->second;
    old_value = entry.last_value;
    // The entry is updated on every answer, even when the change is too small to announce.
    entry.last_value = report.value;
    entry.last_answer = report;
    entry.last_update_ms = text::unix_ms_now();
    ++entry.update_count;
  }
  // NaN compares false here, so an answer that is not a number changes nothing further.
  if (!(std::abs(report.value - old_value) > kParameterChangeThreshold)) return {};

  // For example, 0.5 to 0.5008 differs by 0.0008, which is not above 0.001, so nothing goes out;
  // 0.5 to 0.502 is announced. A first answer compares against 0, so a first value of 0.5 is
  // announced with old_value 0.
  OJson payload = {{"parameter_name", report.parameter_name},
                   {"old_value", number_or_null(old_value)},
                   {"new_value", number_or_null(report.value)},
                   {"min", number_or_null(report.min)},
                   {"max", number_or_null(report.max)},
                   {"default_value", number_or_null(report.default_value)},
                   {"timestamp", text::unix_ms_now()}};
  // A failed emit is only logged, so the graphs still receive the change.
  if (auto r = app_->emit_json("parameter_value_changed", payload); !r)
    log::out("[ParameterMonitor] Failed to emit parameter change event: {}", r.error());

  bool broken = false;
  // The processor is copied out of its slot, so the send below runs without the slot locked.
  auto processor = managed_processor(*app_, broken);
  if (broken) {
    log::out("[ParameterMonitor] Failed to access GraphProcessor state");
  } else if (processor) {
    if (auto r = processor->send_mox_parameter_value_changed_event(report.parameter_name, old_value, report.value);
        !r)
      log::out("[ParameterMonitor] Failed to trigger MOX parameter graph: {}", r.error());
  }
  // Once the memory step succeeded, the result is always success; emit and send failures are only
  // logged.
  return {};
}

rt::Task<void> ParameterMonitor::sync(std::set<std::string> wanted, bool has_active_triggers) {
  bool running = is_running();
  // With no active triggers, a running monitor is stopped, and the stopped event goes out only
  // when stop succeeded.
  if (!has_active_triggers) {
    if (!running) co_return;
    if (auto r = stop(); !r) {
      log::out("[GraphProcessor] Failed to stop parameter monitoring: {}", r.error());
    } else {
      if (auto e = app_->emit_json("parameter_monitoring_stopped", OJson(nullptr)); !e)
        log::out("[GraphProcessor] Failed to emit parameter monitoring stopped event: {}", e.error());
      log::out("[GraphProcessor] Stopped parameter monitoring (no active parameter trigger nodes)");
    }
    co_return;
  }
  // Each failed add is logged and does not abort the sync.
  auto add = [this](const std::string& name) {
    if (auto r = add_parameter(name))
      log::out("[GraphProcessor] Added parameter {} to monitoring", log::escape(name));
    else
      log::out("[GraphProcessor] Failed to add parameter {} to monitoring: {}", log::escape(name), r.error());
  };
  // A running monitor is brought in line by difference: missing names are added and names no
  // longer wanted are removed, with no started event.
  if (running) {
    // The names are snapshotted first; add and remove each take the parameters lock on their own.
    auto listed = get_monitored_parameters();
    std::unordered_set<std::string> current(listed.begin(), listed.end());
    for (const auto& name : wanted)
      if (!current.contains(name)) add(name);
    for (const auto& name : current) {
      if (wanted.contains(name)) continue;
      if (auto r = remove_parameter(name))
        log::out("[GraphProcessor] Removed parameter {} from monitoring", log::escape(name));
      else
        log::out("[GraphProcessor] Failed to remove parameter {} from monitoring: {}", log::escape(name), r.error());
    }
    co_return;
  }
  // A stopped monitor is started before the names are added; the poller's first request waits one
  // interval, so the names are listed by then.
  if (auto r = start(); !r) {
    log::out("[GraphProcessor] Failed to start parameter monitoring: {}", r.error());
    co_return;
  }
  for (const auto& name : wanted) add(name);
  if (auto e = app_->emit_json("parameter_monitoring_started", OJson(nullptr)); !e)
    log::out("[GraphProcessor] Failed to emit parameter monitoring started event: {}", e.error());
  log::out("[GraphProcessor] Started parameter monitoring for {} parameters", wanted.size());
}

ParameterMonitorFactory polling_parameter_monitor_factory() {
  // Each call builds a new monitor for the given app with the default 250 ms interval.
  return [](AppHandle& app) -> std::shared_ptr<ProcessorParameterMonitor> {
    return std::make_shared<ParameterMonitor>(app);
  };
}

ProcessorOptions processor_options_with_parameter_monitor() {
  ProcessorOptions options;
  // Options built here give every new processor its own polling monitor instead of an idle one.
  options.parameter_monitor = polling_parameter_monitor_factory();
  return options;
}

}  // namespace kelvane::graph
