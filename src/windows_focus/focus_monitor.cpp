#include "windows_focus/focus_monitor.h"

#include <atomic>
#include <map>
#include <mutex>

#include "common/channel.h"
#include "common/emit.h"
#include "common/live_count.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/sync.h"
#include "common/text.h"
#include "graph/executor.h"
#include "graph/slots.h"
#include "platform/focus/x11_windows.h"
#include "windows_focus/window_records.h"

namespace kelvane::windows_focus {

using Clock = std::chrono::steady_clock;

struct RunningApps {
  std::vector<WindowInfo> apps;
  std::optional<Clock::time_point> filled_at;
};

struct WindowsFocusMonitor::Shared {
  std::atomic<bool> is_monitoring{false};
  // Each start, stop and loss moves it on: a task whose generation is gone ends, so never two run.
  std::atomic<std::uint64_t> generation{0};
  sync::Mutex<std::optional<WindowInfo>> last_app;
  sync::Mutex<RunningApps> running_apps;
  sync::Mutex<std::map<std::string, std::string>> icon_cache;
  // Held while the flag and the generation change together, and over the watch.
  std::mutex watch_mutex;
  std::unique_ptr<platform::ForegroundWatch> watch;  // under watch_mutex

  bool alive(std::uint64_t gen) const { return is_monitoring.load() && generation.load() == gen; }

  void store_running(std::vector<WindowInfo> apps) {
    if (auto g = running_apps.lock()) **g = RunningApps{std::move(apps), Clock::now()};
  }

  // The display of start `gen` is gone: that start's monitoring ends, and with it what it cached.
  void lose(std::uint64_t gen, const std::string& why) {
    {
      std::lock_guard lk(watch_mutex);
      if (!alive(gen)) return;
      is_monitoring.store(false);
      ++generation;
    }
    if (auto g = running_apps.lock()) **g = RunningApps{};
    log::err("[WindowsFocusMonitor] Monitoring ended: {}", why);
  }
};

namespace {

std::atomic<int> g_focus_tasks{0};

// The newest change the X thread saw, for one start. The channel beside it only wakes the task: a
// wake-up that loses its race with a deadline loses no change, since the task reads this after
// every wake.
struct NewestChange {
  std::mutex mutex;
  std::optional<WindowInfo> info;
  Clock::time_point at{};
  std::uint64_t seq = 0;
};

void send_to_graph(AppHandle& app, const std::optional<WindowInfo>& previous, const WindowInfo& current) {
  constexpr std::string_view kNoProcessor =
      "[WindowsFocusMonitor] Graph processor not initialized, focus event will be ignored";
  if (!app.states().has<graph::GraphProcessorSlot>()) {
    log::line(log::Stream::Out, kNoProcessor);
    return;
  }
  auto slot = app.states().shared<graph::GraphProcessorSlot>();
  auto g = slot->lock();
  if (!g) {
    log::err("[WindowsFocusMonitor] Graph processor not ready: {}", g.error());
    return;
  }
  if (!**g) {
    log::line(log::Stream::Out, kNoProcessor);
    return;
  }
  if (auto r = (***g)->send_windows_focus_changed_event(previous, current); !r)
    log::out("[WindowsFocusMonitor] Graph processor not ready: {}", r.error());
}

// Reports a settled candidate unless it is the application reported last.
void report(WindowsFocusMonitor::Shared& s, AppHandle& app, const WindowInfo& candidate) {
  std::optional<WindowInfo> previous;
  {
    auto g = s.last_app.lock();
    if (!g) {
      log::err("[WindowsFocusMonitor] Cannot read the last application: {}", g.error());
      return;
    }
    if (**g && (**g)->process_name == candidate.process_name) return;
    previous = **g;
    **g = candidate;
  }
  FocusChange change{previous, candidate, text::rfc3339_now(text::UtcMark::Z)};
  if (auto r = emit(app, "windows_focus_changed", change); !r)
    log::err("[WindowsFocusMonitor] Failed to emit focus change event: {}", r.error());
  send_to_graph(app, previous, candidate);
}

rt::Task<void> refresh_running(std::shared_ptr<WindowsFocusMonitor::Shared> s, std::uint64_t gen) {
  auto apps = co_await rt::spawn_blocking([] { return enumerate_windows(); });
  if (s->alive(gen)) s->store_running(std::move(apps));
}

// The candidate lives in the task alone, so a new start begins without one.
rt::Task<void> focus_event_task(std::shared_ptr<WindowsFocusMonitor::Shared> s, std::uint64_t gen,
                                rt::Receiver<std::uint64_t> wakes, std::shared_ptr<NewestChange> newest,
                                AppHandle& app, [[maybe_unused]] LiveToken live) {
  std::optional<WindowInfo> pending;
  Clock::time_point pending_since{};
  std::uint64_t seen = 0;
  auto next_refresh = Clock::now();
  while (s->alive(gen)) {
    {
      std::lock_guard lk(newest->mutex);
      if (newest->seq != seen) {
        seen = newest->seq;
        pending = newest->info;
        pending_since = newest->at;
      }
    }
    auto now = Clock::now();
    if (now >= next_refresh) {
      co_await refresh_running(s, gen);
      next_refresh = Clock::now() + kRefreshPeriod;
      continue;
    }
    if (pending && now - pending_since >= kDebounce) {
      report(*s, app, *pending);
      pending.reset();
      continue;
    }
    auto until = pending ? std::min(pending_since + kDebounce, next_refresh) : next_refresh;
    auto got = co_await rt::with_timeout(wakes.recv(), until - now);
    if (got && !*got) break;  // the watch is gone
  }
  log::out("[WindowsFocusMonitor] Message processing stopped");
}

}  // namespace

int running_focus_tasks() { return g_focus_tasks.load(); }

std::shared_ptr<WindowsFocusMonitor> WindowsFocusMonitor::create() {
  return std::make_shared<WindowsFocusMonitor>(std::make_shared<Shared>());
}

bool WindowsFocusMonitor::is_monitoring() const { return s_->is_monitoring.load(); }

Result<void> WindowsFocusMonitor::start(AppHandle& app) {
  std::uint64_t gen = 0;
  std::unique_ptr<platform::ForegroundWatch> ended;
  {
    std::lock_guard lk(s_->watch_mutex);
    if (s_->is_monitoring.exchange(true)) {
      log::out("[WindowsFocusMonitor] Already monitoring");
      return {};
    }
    gen = ++s_->generation;
    ended = std::move(s_->watch);  // one whose display was lost
  }
  ended.reset();
  auto newest = std::make_shared<NewestChange>();
  auto [sender, receiver] = rt::channel<std::uint64_t>();
  // Weak: the watch lives in the shared state it reports to.
  auto on_lost = [shared = std::weak_ptr<Shared>(s_), gen, sender](const std::string& why) {
    if (auto s = shared.lock()) s->lose(gen, why);
    (void)sender.send(0);  // the task sees its generation gone
  };
  auto watch = platform::watch_foreground([sender, newest](const platform::WindowFacts& facts) {
    auto info = window_info_of(facts);
    if (should_ignore_process(info)) return;
    std::uint64_t seq = 0;
    {
      std::lock_guard lk(newest->mutex);
      newest->info = std::move(info);
      newest->at = Clock::now();
      seq = ++newest->seq;
    }
    (void)sender.send(seq);
  }, std::move(on_lost));
  if (!watch) {
    {
      std::lock_guard lk(s_->watch_mutex);
      if (s_->generation.load() == gen) s_->is_monitoring.store(false);
    }
    log::err("[WindowsFocusMonitor] Failed to install Windows hook: {}", watch.error());
    return fail(watch.error());
  }
  {
    std::lock_guard lk(s_->watch_mutex);
    // Kept only while this start is the current one; otherwise it goes below, outside the lock.
    if (s_->generation.load() == gen) s_->watch = std::move(*watch);
  }
  watch->reset();
  log::out("[WindowsFocusMonitor] Windows hook installed successfully");
  rt::spawn(focus_event_task(s_, gen, std::move(receiver), std::move(newest), app, LiveToken(g_focus_tasks)));
  log::out("[WindowsFocusMonitor] Started Windows hook monitoring");
  return {};
}

void WindowsFocusMonitor::stop_monitoring() {
  std::unique_ptr<platform::ForegroundWatch> watch;
  {
    std::lock_guard lk(s_->watch_mutex);
    s_->is_monitoring.store(false);
    ++s_->generation;
    watch = std::move(s_->watch);
  }
  // Joined outside the lock; closing the watch closes the task's queue, so the task ends too.
  watch.reset();
  log::out("[WindowsFocusMonitor] Monitoring stopped");
}

std::vector<WindowInfo> WindowsFocusMonitor::get_running_applications() {
  std::vector<WindowInfo> apps;
  bool fresh_enough = false;
  if (auto g = s_->running_apps.lock()) {
    const auto& cache = **g;
    fresh_enough = s_->is_monitoring.load() && !cache.apps.empty() && cache.filled_at &&
                   Clock::now() - *cache.filled_at <= kCacheMaxAge;
    if (fresh_enough) apps = cache.apps;
  }
  if (!fresh_enough) {
    apps = enumerate_windows();
    s_->store_running(apps);
  }
  for (auto& app : apps)
    if (!app.icon_data) app.icon_data = get_app_icon(app.executable_path);
  return apps;
}

std::optional<WindowInfo> WindowsFocusMonitor::get_focused_app_with_icon() {
  std::optional<WindowInfo> app;
  if (auto g = s_->last_app.lock()) app = **g;
  if (app && !app->icon_data) app->icon_data = get_app_icon(app->executable_path);
  return app;
}

std::optional<std::string> WindowsFocusMonitor::get_app_icon(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  if (auto g = s_->icon_cache.lock()) {
    if (auto it = (*g)->find(*path); it != (*g)->end()) return it->second;
  }
  auto url = platform::icon_for_executable(*path);
  if (!url) return std::nullopt;
  if (auto g = s_->icon_cache.lock()) (**g)[*path] = *url;
  return url;
}

}  // namespace kelvane::windows_focus
