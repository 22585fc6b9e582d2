/*
 * Turns the shared focus monitor into five shell commands registered in a command table. Each
 * command reads the monitor from the `graph::WindowsFocusMonitorSlot` state. The queries take the
 * pointer out under the lock and release the lock before blocking, while start and stop keep the
 * lock for the whole call. When the slot holds a `WindowsFocusMonitor`, the queries use its
 * cached, icon-bearing results on the blocking pool; otherwise they read the windows directly. A
 * failed lock becomes a failed command carrying the lock's error text.
 */
#include "windows_focus/focus_commands.h"

#include "common/log.h"
#include "graph/slots.h"
#include "windows_focus/focus_monitor.h"
#include "windows_focus/window_records.h"

namespace kelvane::windows_focus {
namespace {

using MonitorPtr = std::shared_ptr<graph::FocusMonitor>;

// The monitor in the slot, taken out of the lock so that no wait below holds it.
Result<MonitorPtr> slot_monitor(CommandContext& ctx) {
  auto g = ctx.state<graph::WindowsFocusMonitorSlot>()->lock();
  if (!g) return fail(fmt::format("Failed to lock state: {}", g.error()));
  // An empty slot yields nullptr rather than an error, so callers can tell "no monitor" apart from
  // a failed lock.
  return (*g)->value_or(nullptr);
}

// Null when the slot's monitor is null or is some other FocusMonitor implementation; each caller
// then takes its own fallback.
std::shared_ptr<WindowsFocusMonitor> as_x11(const MonitorPtr& m) {
  return std::dynamic_pointer_cast<WindowsFocusMonitor>(m);
}

rt::Task<CommandResult> get_current_focused_application(CommandContext ctx) {
  auto m = slot_monitor(ctx);
  if (!m) co_return fail(m.error());
  // With no monitor at all, the window in front is read directly, so the answer carries no icon.
  if (!*m) co_return answer(co_await rt::spawn_blocking([] { return get_foreground_app(); }));
  auto x11 = as_x11(*m);
  // A monitor of another kind answers with no application, rather than reading the window in
  // front.
  if (!x11) co_return answer(std::optional<WindowInfo>{});
  // Made outside the co_await: g++ 12 destroys the captures of a lambda made inside one twice.
  auto job = [x11] { return x11->get_focused_app_with_icon(); };
  co_return answer(co_await rt::spawn_blocking(std::move(job)));
}

rt::Task<CommandResult> get_running_applications(CommandContext ctx) {
  auto m = slot_monitor(ctx);
  if (!m) co_return fail(m.error());
  if (auto x11 = as_x11(*m)) {
    auto job = [x11] { return x11->get_running_applications(); };
    co_return answer(co_await rt::spawn_blocking(std::move(job)));
  }
  // Reached both with no monitor and with a monitor of another kind; this list has no icons and
  // skips the cache.
  co_return answer(co_await rt::spawn_blocking([] { return enumerate_windows(); }));
}

// Start and stop hold the slot's lock, so the one monitor is never started and stopped at once.
rt::Task<CommandResult> start_windows_focus_monitoring(CommandContext ctx) {
  auto g = ctx.state<graph::WindowsFocusMonitorSlot>()->lock();
  if (!g) co_return fail(fmt::format("Failed to lock state: {}", g.error()));
  // An empty slot fails here; no monitor is created on demand.
  if (!**g) co_return fail("Failed to initialize Windows focus monitor");
  auto& m = ***g;
  if (m->is_monitoring()) co_return fail("Windows focus monitoring is already running");
  if (auto x11 = as_x11(m)) {
    // Only this branch can report a failed start, since the other kind's start_monitoring returns
    // nothing.
    if (auto r = x11->start(ctx.app); !r) co_return fail(r.error());
  } else {
    m->start_monitoring(ctx.app);
  }
  log::out("[WindowsFocus] Started monitoring");
  co_return done();
}

rt::Task<CommandResult> stop_windows_focus_monitoring(CommandContext ctx) {
  auto g = ctx.state<graph::WindowsFocusMonitorSlot>()->lock();
  if (!g) co_return fail(fmt::format("Failed to lock state: {}", g.error()));
  // Stopping an idle monitor still succeeds; only an empty slot or a failed lock fails.
  if (!**g) co_return fail("Windows focus monitor not initialized");
  (***g)->stop_monitoring();
  log::out("[WindowsFocus] Stopped monitoring");
  co_return done();
}

rt::Task<CommandResult> is_windows_focus_monitoring(CommandContext ctx) {
  auto m = slot_monitor(ctx);
  if (!m) co_return fail(m.error());
  // An empty slot answers false, not an error.
  co_return answer(*m && (*m)->is_monitoring());
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("get_current_focused_application", get_current_focused_application);
  table.add("get_running_applications", get_running_applications);
  table.add("start_windows_focus_monitoring", start_windows_focus_monitoring);
  table.add("stop_windows_focus_monitoring", stop_windows_focus_monitoring);
  table.add("is_windows_focus_monitoring", is_windows_focus_monitoring);
}

}  // namespace kelvane::windows_focus
