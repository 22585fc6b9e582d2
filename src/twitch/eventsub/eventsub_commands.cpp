/*
 * Starts, stops and reports the single EventSub manager kept in the application's slot. Each
 * command copies the slot's pointer under its lock and lets the lock go before any await, so
 * stopping a manager never holds the slot. Start and stop both lock the slot again after their
 * awaits and act only on the manager they saw before, so a start or stop that ran in the meantime
 * is not undone.
 */
#include "twitch/eventsub/eventsub_commands.h"

#include "common/log.h"
#include "twitch/eventsub/eventsub_slot.h"
#include "twitch/oauth/twitch_oauth.h"

namespace kelvane::twitch {
namespace {

using ManagerPtr = std::shared_ptr<TwitchEventSubManager>;

std::string lock_error(const std::string& e) { return fmt::format("Failed to lock EventSub state: {}", e); }

// A copy of what the slot holds, taken under its lock and released at once.
Result<ManagerPtr> held_manager(TwitchEventSubManagerSlot& slot) {
  auto held = slot.lock();
  if (!held) return fail(lock_error(held.error()));
  // An empty slot gives a null pointer, not an error; only a failed lock fails.
  return (**held).value_or(nullptr);
}

rt::Task<CommandResult> start_twitch_eventsub(CommandContext ctx, std::shared_ptr<const EventSubCommandConfig> config) {
  auto access_token = ctx.arg<std::string>("accessToken");
  if (!access_token) co_return fail(access_token.error());
  auto user_id = ctx.arg<std::string>("userId");
  if (!user_id) co_return fail(user_id.error());
  log::out("[TwitchEventSub] Starting EventSub connection with OAuth credentials...");
  auto slot = ctx.state<TwitchEventSubManagerSlot>();
  auto copied = held_manager(*slot);
  if (!copied) co_return fail(copied.error());
  ManagerPtr previous = *copied;
  if (previous) {
    // Still connected with the same token and user: nothing is restarted. A different token or
    // user, or a dropped connection, stops the old manager first.
    if (previous->is_connected() && previous->holds_credentials(*access_token, *user_id)) {
      log::out("[TwitchEventSub] Already connected");
      co_return done();
    }
    // Only one session and one set of subscriptions at a time.
    co_await previous->stop();
  }
  log::out("[TwitchEventSub] Creating EventSub manager with credentials...");
  auto client_id = config->client_id(ctx.app);
  if (!client_id) co_return fail(fmt::format("Failed to create OAuth instance: {}", client_id.error()));
  // The new manager is started before it is stored, so a failed start leaves the slot as it was,
  // with any previous manager already stopped.
  auto manager = TwitchEventSubManager::create(&ctx.app, std::move(*client_id), config->options);
  manager->set_credentials(std::move(*access_token), std::move(*user_id));
  if (auto r = manager->start(); !r) co_return fail(r.error());
  ManagerPtr displaced;
  {
    auto held = slot->lock();
    if (!held) {
      // Nobody could reach this session again to stop it.
      co_await manager->stop();
      co_return fail(lock_error(held.error()));
    }
    // Taken out and replaced under one lock, so the displaced pointer is exactly the manager the
    // new one replaces.
    if (**held) displaced = ***held;
    **held = manager;
  }
  // A start that ran beside this one stored its manager in the meantime.
  if (displaced && displaced != previous) co_await displaced->stop();
  log::out("[TwitchEventSub] EventSub manager stored in app state");
  co_return done();
}

rt::Task<CommandResult> stop_twitch_eventsub(CommandContext ctx) {
  log::out("[TwitchEventSub] Stopping EventSub connection...");
  auto slot = ctx.state<TwitchEventSubManagerSlot>();
  auto copied = held_manager(*slot);
  if (!copied) co_return fail(copied.error());
  ManagerPtr manager = *copied;
  if (!manager) {
    log::out("[TwitchEventSub] No EventSub manager to stop");
  } else {
    co_await manager->stop();
    log::out("[TwitchEventSub] EventSub stopped successfully");
  }
  auto held = slot->lock();
  if (!held) co_return fail(lock_error(held.error()));
  // A start during the stop stored a new manager: that one stays.
  if (**held && ***held == manager) held->get().reset();
  co_return done();
}

rt::Task<CommandResult> get_twitch_eventsub_status(CommandContext ctx) {
  auto manager = held_manager(*ctx.state<TwitchEventSubManagerSlot>());
  if (!manager) co_return fail(manager.error());
  // False when the slot is empty; otherwise the manager's own connected flag.
  co_return answer(*manager && (*manager)->is_connected());
}

}  // namespace

Result<std::string> oauth_client_id(AppHandle& app) {
  auto oauth = TwitchOAuth::create(TwitchEndpoints::of(app));
  if (!oauth) return fail(oauth.error());
  return oauth->client_id();
}

// The config is shared by every call of start through the lambda's copy of the pointer; stop and
// status need none.
void register_eventsub_commands(CommandTable& table, EventSubCommandConfig config) {
  auto shared = std::make_shared<const EventSubCommandConfig>(std::move(config));
  table.add("start_twitch_eventsub",
            [shared](CommandContext ctx) { return start_twitch_eventsub(std::move(ctx), shared); });
  table.add("stop_twitch_eventsub", stop_twitch_eventsub);
  table.add("get_twitch_eventsub_status", get_twitch_eventsub_status);
}

}  // namespace kelvane::twitch
