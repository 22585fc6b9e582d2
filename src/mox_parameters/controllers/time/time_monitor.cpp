/*
 * Reads the local time of day and runs the clock controller's emitter thread. start_monitoring
 * sets is_monitoring, bumps the generation and hands a PollingThread to the process. The thread
 * loops while still_mine finds monitoring on and its own generation current. Each cycle it stores
 * the reading and reads the interval under the state lock, emits "time-data-update", injects the
 * three values when feeding, then pauses. The counter handed to each PollingThread is what
 * live_time_emitters reports.
 */
#include "mox_parameters/controllers/time/time_monitor.h"

#include <time.h>

#include <atomic>
#include <system_error>

#include "common/clock.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "common/runtime.h"
#include "common/text.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::time_controller {
namespace {

// Index order is shared with time_parameter_values, which pairs indices 0, 1 and 2 with seconds,
// minutes and hours.
constexpr const char* kNames[] = {"KLVN_Seconds", "KLVN_Minutes", "KLVN_Hours"};

std::atomic<int> g_emitters{0};

// Whether the thread of `generation` may take another turn; a poisoned lock ends it.
bool still_mine(SharedTimeState& state, std::uint64_t generation) {
  auto s = state.lock();
  // Checked once per cycle, so after a stop or a newer start the thread ends only when its current
  // pause is over.
  return s && (*s)->is_monitoring && (*s)->generation == generation;
}

void time_monitor_thread(std::stop_token stop, std::shared_ptr<SharedTimeState> state, AppHandle* app,
                         bool feed_parameters, std::uint64_t generation) {
  log::out("[Time] Starting time monitoring thread");
  while (still_mine(*state, generation)) {
    auto reading = read_clock(clock::system_now());
    std::uint64_t interval_ms = 0;
    {
      auto s = state->lock();
      // A poisoned lock ends the loop before this reading is stored or emitted.
      if (!s) break;
      (*s)->current_data = reading;
      // Read anew each cycle, so a changed update_interval_ms takes effect after the current
      // pause.
      interval_ms = (*s)->update_interval_ms;
    }
    (void)emit(*app, "time-data-update", reading);
    // Fixed for the life of this thread; a repeated start while running does not change it.
    if (feed_parameters) inject_time_values(reading, *app);
    // Held to [10 ms, 60 s]: never a busy loop, never an overflowing duration.
    if (!pause_for(stop, rt::clamp_stored_interval(interval_ms))) break;
  }
  log::out("[Time] Time monitoring thread stopped");
}

}  // namespace

std::vector<mox::CustomParameter> time_parameter_definitions() {
  return {
      {kNames[0], "Current second (0-59)", 0.0, 59.0, 0.0},
      {kNames[1], "Current minute (0-59)", 0.0, 59.0, 0.0},
      {kNames[2], "Current hour (0-23)", 0.0, 23.0, 0.0},
  };
}

std::vector<std::string> time_parameter_names() { return {std::begin(kNames), std::end(kNames)}; }

std::vector<mox::ParameterValue> time_parameter_values(const TimeData& data) {
  // Counts go out unscaled, so 14:05:09 gives KLVN_Seconds 9.0, KLVN_Minutes 5.0 and KLVN_Hours
  // 14.0.
  const std::uint32_t counts[] = {data.seconds, data.minutes, data.hours};
  std::vector<mox::ParameterValue> out;
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    out.push_back({kNames[i], static_cast<double>(counts[i]), 1.0, false});
  return out;
}

TimeData read_clock(std::chrono::system_clock::time_point now) {
  // tzset each time: a changed zone or TZ shows at the next reading.
  ::tzset();
  auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_gmtoff is the zone's offset at that instant, so adding it gives local seconds. For example,
  // t = 3 600 with an offset of -7 200 gives -3 600, which C++ % leaves negative; the next line
  // turns it into 82 800, that is 23:00:00.
  std::int64_t since_midnight = (static_cast<std::int64_t>(t) + local.tm_gmtoff) % 86'400;
  if (since_midnight < 0) since_midnight += 86'400;
  TimeData out;
  out.seconds = static_cast<std::uint32_t>(since_midnight % 60);
  out.minutes = static_cast<std::uint32_t>(since_midnight / 60 % 60);
  // since_midnight is below 86 400 here, so hours stays within 0 to 23.
  out.hours = static_cast<std::uint32_t>(since_midnight / 3600);
  // The timestamp comes from the unfloored `now`, so it keeps the sub-second part that the fields
  // drop.
  out.timestamp = text::unix_ms(now);
  return out;
}

Result<void> TimeState::start_monitoring(std::shared_ptr<SharedTimeState> state, AppHandle& app, bool feed_parameters) {
  auto s = state->lock();
  if (!s) return fail(s.error());
  if ((*s)->is_monitoring) {
    log::out("[Time] Warning: Time monitoring already active, skipping duplicate start");
    return {};
  }
  (*s)->is_monitoring = true;
  // Bumped before the thread starts, so a thread of any earlier start fails still_mine even when
  // is_monitoring is set again.
  auto generation = ++(*s)->generation;
  // If no thread can be made, std::system_error clears the flag so a later start can try again;
  // the bumped generation stays.
  try {
    PollingThread(
        [state, app = &app, feed_parameters, generation](std::stop_token stop) {
          time_monitor_thread(std::move(stop), state, app, feed_parameters, generation);
        },
        &g_emitters)
        .hand_to_process();
  } catch (const std::system_error& e) {
    (*s)->is_monitoring = false;
    return fail(e.what());
  }
  return {};
}

// Called from the thread every cycle, so a failed emit is simply followed by the next cycle's
// attempt.
void inject_time_values(const TimeData& data, Emitter& app) {
  (void)mox::emit_parameter_request(
      app, mox::parameter_records_request("inject_parameter_values", time_parameter_values(data), false, true));
}

int live_time_emitters() { return g_emitters.load(); }

}  // namespace kelvane::time_controller
