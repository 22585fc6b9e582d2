#pragma once
// Shared state of the clock controller, behind one mutex: registered by start-up as
// `sync::Mutex<TimeState>` and injected as `timeState`.
#include <cstdint>
#include <memory>

#include "common/record.h"
#include "common/result.h"
#include "common/sync.h"

namespace kelvane {
class AppHandle;
}

namespace kelvane::time_controller {

struct TimeData {
  std::uint32_t seconds = 0;
  std::uint32_t minutes = 0;
  std::uint32_t hours = 0;
  std::uint64_t timestamp = 0;

  static constexpr auto kelvane_record() {
    return rec::record("TimeData", rec::field("seconds", &TimeData::seconds), rec::field("minutes", &TimeData::minutes),
                       rec::field("hours", &TimeData::hours), rec::field("timestamp", &TimeData::timestamp));
  }
};

struct TimeState {
  TimeData current_data;
  // The clock thread's pause after each cycle.
  std::uint64_t update_interval_ms = 500;
  bool is_monitoring = false;
  // Each start gets its own number; an emitter thread whose number is no longer current ends, so a quick
  // stop and start never leaves two.
  std::uint64_t generation = 0;
  // Switches of the clock parameters; the clock thread does not read them.
  bool enable_hours = true;
  bool enable_minutes = true;
  bool enable_seconds = true;

  // Starts the emitter thread unless one is meant to run already (then a warning line, and the running
  // thread keeps its mode). Fails only when the lock is poisoned or no thread can be made. Defined
  // beside the thread.
  static Result<void> start_monitoring(std::shared_ptr<sync::Mutex<TimeState>> state, AppHandle& app,
                                       bool feed_parameters);
};

using SharedTimeState = sync::Mutex<TimeState>;

}  // namespace kelvane::time_controller
