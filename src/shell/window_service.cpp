// The window and webview services: each command names its window by label; only "main" exists.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/acl.h"
#include "shell/service_support.h"
#include "shell/services.h"
#include "shell/window_control.h"

namespace kelvane::shell_services {
namespace {

Result<std::shared_ptr<WindowControl>> window_of(const CommandContext& ctx) {
  auto label = ctx.arg<std::optional<std::string>>("label");
  if (!label) return fail(label.error());
  std::string name = label->value_or(std::string(kMainWindowLabel));
  if (name != kMainWindowLabel) return fail(fmt::format("window not found: {}", name));
  if (!ctx.app.states().has<WindowControl>()) return fail("window not found: the window is not open");
  return ctx.state<WindowControl>();
}

Result<WindowFacts> facts_of(const CommandContext& ctx) {
  auto w = window_of(ctx);
  if (!w) return fail(w.error());
  return (*w)->facts();
}

OJson size(int w, int h) { return OJson{{"width", w}, {"height", h}}; }
OJson position(int x, int y) { return OJson{{"x", x}, {"y", y}}; }

OJson monitor(const MonitorInfo& m) {
  return OJson{{"name", m.name}, {"size", size(m.width, m.height)}, {"position", position(m.x, m.y)},
               {"workArea", OJson{{"position", position(m.x, m.y)}, {"size", size(m.width, m.height)}}},
               {"scaleFactor", m.scale_factor}};
}

OJson monitor_at(const WindowFacts& f, std::optional<std::size_t> i) {
  if (!i || *i >= f.monitors.size()) return OJson(nullptr);
  return monitor(f.monitors[*i]);
}

using Reader = OJson (*)(const WindowFacts&);
using F = WindowFacts;

// The reading commands, each one fact of the window.
const std::unordered_map<std::string_view, Reader>& readers() {
  static const std::unordered_map<std::string_view, Reader> table = {
      {"inner_position", +[](const F& f) { return position(f.inner_x, f.inner_y); }},
      {"outer_position", +[](const F& f) { return position(f.outer_x, f.outer_y); }},
      {"inner_size", +[](const F& f) { return size(f.inner_width, f.inner_height); }},
      {"outer_size", +[](const F& f) { return size(f.outer_width, f.outer_height); }},
      {"scale_factor", +[](const F& f) { return OJson(f.scale_factor); }},
      {"title", +[](const F& f) { return OJson(f.title); }},
      {"theme", +[](const F& f) { return OJson(f.dark_theme ? "dark" : "light"); }},
      {"is_maximized", +[](const F& f) { return OJson(f.maximized); }},
      {"is_minimized", +[](const F& f) { return OJson(f.minimized); }},
      {"is_fullscreen", +[](const F& f) { return OJson(f.fullscreen); }},
      {"is_visible", +[](const F& f) { return OJson(f.visible); }},
      {"is_focused", +[](const F& f) { return OJson(f.focused); }},
      {"is_always_on_top", +[](const F& f) { return OJson(f.always_on_top); }},
      {"is_decorated", +[](const F& f) { return OJson(f.decorated); }},
      {"is_resizable", +[](const F& f) { return OJson(f.resizable); }},
      // The one window can always be maximised, minimised and closed, and is never disabled.
      {"is_maximizable", +[](const F&) { return OJson(true); }},
      {"is_minimizable", +[](const F&) { return OJson(true); }},
      {"is_closable", +[](const F&) { return OJson(true); }},
      {"is_enabled", +[](const F&) { return OJson(true); }},
      {"cursor_position", +[](const F& f) { return position(f.cursor_x, f.cursor_y); }},
      {"current_monitor", +[](const F& f) { return monitor_at(f, f.current_monitor); }},
      {"primary_monitor", +[](const F& f) { return monitor_at(f, f.primary_monitor); }},
      {"available_monitors", +[](const F& f) {
         OJson all = OJson::array();
         for (const auto& m : f.monitors) all.push_back(monitor(m));
         return all;
       }},
      {"webview_position", +[](const F&) { return position(0, 0); }},
      {"webview_size", +[](const F& f) { return size(f.inner_width, f.inner_height); }},
  };
  return table;
}

std::string_view command_of(std::string_view name) { return name.substr(name.find('|') + 1); }

CommandResult read_fact(CommandContext ctx) {
  auto f = facts_of(ctx);
  if (!f) return fail(f.error());
  return readers().at(command_of(ctx.name))(*f);
}

CommandResult get_all_windows(CommandContext ctx) {
  if (!ctx.app.states().has<WindowControl>()) return OJson::array();
  return OJson::array({std::string(kMainWindowLabel)});
}

CommandResult monitor_from_point(CommandContext ctx) {
  auto f = facts_of(ctx);
  if (!f) return fail(f.error());
  auto x = ctx.arg<double>("x");
  if (!x) return fail(x.error());
  auto y = ctx.arg<double>("y");
  if (!y) return fail(y.error());
  for (const auto& m : f->monitors)
    if (*x >= m.x && *x < m.x + m.width && *y >= m.y && *y < m.y + m.height) return monitor(m);
  return OJson(nullptr);
}

CommandResult act(CommandContext ctx, WindowRequest request) {
  auto w = window_of(ctx);
  if (!w) return fail(w.error());
  if (auto r = (*w)->perform(request); !r) return fail(r.error());
  return done();
}

const std::unordered_map<std::string_view, WindowOp>& actions() {
  static const std::unordered_map<std::string_view, WindowOp> table = {
      {"minimize", WindowOp::Minimize},
      {"maximize", WindowOp::Maximize},
      {"unmaximize", WindowOp::Unmaximize},
      {"internal_toggle_maximize", WindowOp::ToggleMaximize},
      {"close", WindowOp::Close},
      {"hide", WindowOp::Hide},
      {"show", WindowOp::Show},
      {"start_dragging", WindowOp::StartDragging},
      {"set_always_on_top", WindowOp::SetAlwaysOnTop},
      {"set_fullscreen", WindowOp::SetFullscreen},
      {"set_ignore_cursor_events", WindowOp::SetIgnoreCursorEvents},
  };
  return table;
}

CommandResult simple(CommandContext ctx) { return act(ctx, WindowRequest{actions().at(command_of(ctx.name))}); }

CommandResult toggle(CommandContext ctx) {
  auto value = ctx.arg<bool>("value");
  if (!value) return fail(value.error());
  return act(ctx, WindowRequest{actions().at(command_of(ctx.name)), *value});
}

// {"Logical": {"width", "height"}} or {"Physical": {...}}, as the page's size classes write them.
CommandResult set_size(CommandContext ctx) {
  auto value = ctx.arg<Json>("value");
  if (!value) return fail(value.error());
  bool physical = value->contains("Physical");
  const Json* inner = physical ? &(*value)["Physical"] : value->contains("Logical") ? &(*value)["Logical"] : &*value;
  auto w = inner->is_object() && inner->contains("width") ? rec::read<double>((*inner)["width"]) : fail("missing field `width`");
  if (!w) return fail(fmt::format("invalid args `value` for command `{}`: {}", ctx.name, w.error()));
  auto h = inner->is_object() && inner->contains("height") ? rec::read<double>((*inner)["height"]) : fail("missing field `height`");
  if (!h) return fail(fmt::format("invalid args `value` for command `{}`: {}", ctx.name, h.error()));
  if (!(*w > 0) || !(*h > 0) || *w > 1e6 || *h > 1e6)
    return fail(fmt::format("invalid args `value` for command `{}`: the size must be positive", ctx.name));
  WindowRequest r{WindowOp::SetSize};
  r.width = *w;
  r.height = *h;
  r.physical = physical;
  return act(ctx, r);
}

CommandResult get_all_webviews(CommandContext ctx) {
  if (!ctx.app.states().has<WindowControl>()) return OJson::array();
  return OJson::array({OJson{{"label", kMainWindowLabel}, {"windowLabel", kMainWindowLabel}}});
}


}  // namespace

void register_window_commands(CommandTable& table) {
  for (const auto& [name, reader] : readers()) {
    std::string_view service = name.starts_with("webview_") ? "webview" : "window";
    add_blocking(table, fmt::format("plugin:{}|{}", service, name), read_fact);
  }
  add_blocking(table, "plugin:window|monitor_from_point", monitor_from_point);
  table.add_inline("plugin:window|get_all_windows", get_all_windows);
  for (const auto& [name, op] : actions()) {
    bool on_off = name.starts_with("set_");
    add_blocking(table, fmt::format("plugin:window|{}", name), on_off ? toggle : simple);
  }
  add_blocking(table, "plugin:window|set_size", set_size);
  table.add_inline("plugin:webview|get_all_webviews", get_all_webviews);
  table.add_inline("plugin:webview|internal_toggle_devtools", unsupported);
}

}  // namespace kelvane::shell_services
