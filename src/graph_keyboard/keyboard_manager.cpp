/*
 * Runs the shortcut listener on a polling thread and handles the manager's start, stop and table
 * edits. The manager and the listener share three things: the run flag, the shortcut table with
 * its held-combination map, and the poller. A generation number on the flag ensures that only the
 * most recently started listener keeps running. Without it, a stopped listener that has not yet
 * ended could be revived by a fast restart.
 */
#include "graph_keyboard/keyboard_manager.h"

#include "common/clock.h"
#include "common/log.h"

namespace kelvane::graph {
namespace {

using RunFlag = GraphKeyboardManager::RunFlag;

// Whether the listener of `generation` may take another turn.
bool still_mine(sync::Mutex<RunFlag>& running, std::uint64_t generation) {
  // A poisoned flag lock also ends the listener.
  auto g = running.lock();
  return g && (*g)->running && (*g)->generation == generation;
}

// Each turn reads the pressed keys, lets the listener act on them, and then either sleeps until
// the keyboard changes or pauses for one poll interval.
void listen(std::stop_token stop, std::shared_ptr<sync::Mutex<RunFlag>> running, std::uint64_t generation,
            ListenerParts parts, std::shared_ptr<platform::KeyStatePoller> poller) {
  log::out("[GraphKeyboardManager] Starting keyboard shortcut monitoring");
  // A stop from the thread's owner (the program's end) reaches a listener asleep until the next key.
  std::stop_callback wake_on_stop(stop, [&poller] { poller->wake(); });
  ShortcutListener listener(std::move(parts), clock::steady_now());
  while (!stop.stop_requested() && still_mine(*running, generation)) {
    auto keys = poller->pressed_keys();
    if (!keys) {
      log::err("[GraphKeyboardManager] Keyboard state unavailable: {}", keys.error());
      // The flag is cleared only while the generation is still this listener's, so a failing old
      // listener never stops a newer one.
      if (auto g = running->lock(); g && (*g)->generation == generation) (*g)->running = false;
      break;
    }
    listener.turn(*keys, clock::steady_now());
    // The listener sleeps until a key change only when nothing is pending or held. Otherwise it
    // keeps a fixed pace, so both the change gate and the repeat timing are measured.
    if (listener.waiting_for_keys())
      poller->wait_for_change(kPollInterval);
    else
      pause_for(stop, kPollInterval);
  }
  log::out("[GraphKeyboardManager] Keyboard shortcut monitoring stopped");
}

}  // namespace

GraphKeyboardManager::GraphKeyboardManager(AppHandle& app_handle, std::shared_ptr<ShortcutEventTarget> processor,
                                           platform::PollerFactory open_poller)
    : app_handle_(&app_handle),
      running_(std::make_shared<sync::Mutex<RunFlag>>()),
      parts_{std::make_shared<sync::Mutex<ShortcutTable>>(), std::make_shared<sync::Mutex<ContinuousTriggers>>(),
             std::move(processor)},
      open_poller_(std::move(open_poller)) {}

// Holding `thread_mutex_` keeps the destructor from racing a start. The order matters: stop is
// requested first and the listener is woken second, so a listener blocked in `wait_for_change`
// sees the stop once it returns.
GraphKeyboardManager::~GraphKeyboardManager() {
  std::lock_guard lk(thread_mutex_);
  thread_.request_stop();
  wake_listener();
  thread_.join();
}

// `poller_mutex_` is the only lock held while calling `wake`.
void GraphKeyboardManager::wake_listener() {
  std::lock_guard lk(poller_mutex_);
  if (poller_) poller_->wake();
}

Result<bool> GraphKeyboardManager::is_running() {
  auto g = running_->lock();
  if (!g) return fail(g.error());
  return (*g)->running;
}

Result<void> GraphKeyboardManager::register_shortcut(const std::string& node_id, const std::string& instance_id,
                                                     const std::string& shortcut, bool is_continuous) {
  auto table = parts_.shortcuts->lock();
  if (!table) return fail(table.error());
  // `bind` returns the combination in the form it was stored under, and that form is what gets
  // logged.
  auto combo = (*table)->bind(shortcut, GraphShortcut{node_id, instance_id, is_continuous});
  log::out("[GraphKeyboardManager] Registered shortcut: {} for node: {} (continuous: {})", log::escape(combo),
           log::escape(node_id), is_continuous);
  return {};
}

Result<void> GraphKeyboardManager::unregister_shortcut(const std::string& node_id, const std::string& instance_id) {
  auto table = parts_.shortcuts->lock();
  if (!table) return fail(table.error());
  for (const auto& combo : (*table)->unbind(node_id, instance_id))
    log::out("[GraphKeyboardManager] Unregistered shortcut: {} for node: {}", log::escape(combo),
             log::escape(node_id));
  return {};
}

Result<void> GraphKeyboardManager::clear_all_shortcuts() {
  auto table = parts_.shortcuts->lock();
  if (!table) return fail(table.error());
  // `clear` returns how many bindings were removed, and that count goes into the log line.
  log::out("[GraphKeyboardManager] Cleared {} keyboard shortcuts", (*table)->clear());
  return {};
}

// The sequence is as follows. Serialize starts, and return if already running. Wake and join the
// previous listener, then open the keyboard. Only after that succeeds are the flag and a new
// generation set, so a failed open leaves the manager stopped.
Result<void> GraphKeyboardManager::start() {
  std::lock_guard starting(thread_mutex_);  // one start at a time
  {
    auto g = running_->lock();
    if (!g) return fail(g.error());
    if ((*g)->running) return {};
  }
  // A listener stopped a moment ago may still be in its last turn: it ends before the next begins,
  // so two never run side by side. Joined without the flag's lock, which it reads every turn.
  wake_listener();
  thread_.join();
  auto g = running_->lock();
  if (!g) return fail(g.error());
  auto poller = open_poller_();
  if (!poller) {
    log::err("[GraphKeyboardManager] Failed to start keyboard shortcut monitoring: {}", poller.error());
    return fail(poller.error());
  }
  (*g)->running = true;
  // For example, if generation 3 was stopped, the new listener gets 4, and any listener still
  // holding 3 fails `still_mine` and exits.
  auto generation = ++(*g)->generation;
  std::shared_ptr<platform::KeyStatePoller> shared = std::move(*poller);
  {
    std::lock_guard lk(poller_mutex_);
    // The poller is kept here only so `stop` and the destructor can wake the listener that uses
    // it.
    poller_ = shared;
  }
  thread_ = PollingThread(
      [running = running_, generation, parts = parts_, poller = std::move(shared)](std::stop_token stop) mutable {
        listen(std::move(stop), std::move(running), generation, std::move(parts), std::move(poller));
      });
  log::out("[GraphKeyboardManager] Started keyboard shortcut monitoring");
  return {};
}

// Only the flag is cleared, not the generation. The current listener exits at its next check, and
// a later start joins it before opening a new one.
Result<void> GraphKeyboardManager::stop() {
  auto g = running_->lock();
  if (!g) return fail(g.error());
  (*g)->running = false;
  log::out("[GraphKeyboardManager] Stopping keyboard shortcut monitoring");
  wake_listener();  // a listener asleep until the next key sees the flag now
  return {};
}

}  // namespace kelvane::graph
