#include "mox_parameters/controllers/lol/lol_manager.h"

#include <atomic>

#include "common/live_count.h"
#include "common/log.h"
#include "mox_parameters/controllers/lol/lol_parameters.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::lol {
namespace {

// Bumped by every start: a task of an older start ends even while its own flag still reads set.
std::atomic<std::uint64_t> g_generation{0};
std::atomic<int> g_tasks{0};

void emit_or_report(AppHandle& app, std::string_view event, const auto& payload) {
  if (auto sent = emit(app, event, payload); !sent) log::err("Failed to emit {} event: {}", event, sent.error());
}

void on_snapshot(AppHandle& app, const LoLData& data) {
  auto values = lol_parameter_values(data);
  emit_or_report(app, "lol-data", values);
  emit_or_report(app, "mox_parameter_request",
                 mox::parameter_records_request("inject_parameter_values", values, false, false));
  emit_or_report(app, "lol-status", connected_status(data));
}

void on_failure(AppHandle& app, const std::string& error) {
  emit_or_report(app, "lol-status", LoLStatus{});
  // No game running is the normal case between matches: not worth a line every 5 s.
  if (error.find("Connection refused") == std::string::npos && error.find("timeout") == std::string::npos)
    log::err("LoL API error: {}", error);
}

rt::Task<void> lol_polling_task(AppHandle* app, RunningFlag running, std::shared_ptr<const LoLApiClient> client,
                                std::shared_ptr<PollClock> clock, std::uint64_t generation, LiveToken) {
  bool game_connected = false;
  PollSchedule schedule(clock->now());
  for (;;) {
    co_await clock->sleep_until(schedule.next());
    schedule.ticked(clock->now());
    {
      auto flag = co_await running->read();
      if (!*flag) break;
    }
    if (g_generation != generation) break;
    auto data = co_await client->fetch_game_data();
    if (g_generation != generation) break;
    if (data) {
      if (!game_connected) {
        game_connected = true;
        schedule.switch_to(kFastPoll, clock->now());
        log::out("[LoL] Game connected - switching to fast polling ({}ms)", kFastPoll.count());
      }
      on_snapshot(*app, *data);
    } else {
      if (game_connected) {
        game_connected = false;
        schedule.switch_to(kSlowPoll, clock->now());
        log::out("[LoL] Game disconnected - switching to slow polling ({}ms)", kSlowPoll.count());
      }
      on_failure(*app, data.error());
    }
  }
  // A poll that began just before the stop may have opened a connection after the stop closed it.
  co_await client->close();
}

}  // namespace

LoLStatus connected_status(const LoLData& data) {
  LoLStatus s;
  s.connected = true;
  s.in_game = data.gameData.has_value();
  if (data.activePlayer) s.champion_name = data.activePlayer->championName;
  if (data.gameData) s.game_time = data.gameData->gameTime.value_or(0.0);
  return s;
}

LoLManager::LoLManager(AppHandle& app, std::shared_ptr<const LoLApiClient> client, std::shared_ptr<PollClock> clock)
    : app_(&app),
      client_(std::move(client)),
      clock_(std::move(clock)),
      running_(std::make_shared<rt::AsyncRwLock<bool>>(false)) {}

Result<std::shared_ptr<LoLManager>> LoLManager::create(AppHandle& app, LiveClientAddress address,
                                                       std::shared_ptr<PollClock> clock) {
  auto client = LoLApiClient::create(std::move(address));
  if (!client) {
    log::err("{}", client.error());
    return fail(std::move(client.error()));
  }
  return std::make_shared<LoLManager>(app, std::move(*client), std::move(clock));
}

rt::Task<void> LoLManager::start_monitoring() {
  auto flag = co_await running_->write();
  if (*flag) co_return;
  *flag = true;
  auto generation = ++g_generation;
  rt::spawn(lol_polling_task(app_, running_, client_, clock_, generation, LiveToken(g_tasks)));
}

rt::Task<void> LoLManager::stop_monitoring() {
  {
    auto flag = co_await running_->write();
    *flag = false;
  }
  // Nothing is asked until a start: the game client's connection is not held meanwhile.
  co_await client_->close();
}

rt::Task<bool> LoLManager::is_running() const {
  auto flag = co_await running_->read();
  co_return *flag;
}

int live_polling_tasks() { return g_tasks.load(); }

}  // namespace kelvane::lol
