#pragma once
// The League controller's manager and its polling task: every 5000 ms while no game answers, every
// 100 ms while one does; each snapshot goes out as "lol-data", an injection and "lol-status". A task
// ends at its next tick once its own running flag is clear or a later start has taken over.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/record.h"
#include "common/result.h"
#include "common/rwlock.h"
#include "mox_parameters/controllers/lol/api_client.h"
#include "mox_parameters/controllers/lol/lol_slot.h"
#include "mox_parameters/controllers/lol/poll_clock.h"
#include "shell/app_handle.h"

namespace kelvane::lol {

struct LoLStatus {
  bool connected = false;
  bool in_game = false;
  std::optional<std::string> champion_name;
  double game_time = 0.0;
  static constexpr auto kelvane_record() {
    return rec::record("LoLStatus", rec::field("connected", &LoLStatus::connected),
                       rec::field("in_game", &LoLStatus::in_game),
                       rec::field("champion_name", &LoLStatus::champion_name),
                       rec::field("game_time", &LoLStatus::game_time));
  }
};

LoLStatus connected_status(const LoLData& data);

using RunningFlag = std::shared_ptr<rt::AsyncRwLock<bool>>;

class LoLManager {
 public:
  // A manager with its own client and a clear flag; nothing starts. Fails when the client cannot be
  // built. `app` must outlive every task the manager starts. Only tests give another clock.
  static Result<std::shared_ptr<LoLManager>> create(AppHandle& app, LiveClientAddress address = {},
                                                    std::shared_ptr<PollClock> clock = steady_poll_clock());

  rt::Task<void> start_monitoring();
  // Clears the flag and closes the client's kept connection; the task ends at its next tick.
  rt::Task<void> stop_monitoring();
  rt::Task<bool> is_running() const;

  LoLManager(AppHandle& app, std::shared_ptr<const LoLApiClient> client, std::shared_ptr<PollClock> clock);

 private:
  AppHandle* app_;
  std::shared_ptr<const LoLApiClient> client_;
  std::shared_ptr<PollClock> clock_;
  RunningFlag running_;
};

// Polling tasks alive now, of every manager (0 or 1 once a stop or start has settled).
int live_polling_tasks();

}  // namespace kelvane::lol
