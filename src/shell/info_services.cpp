// The app, os and event services.
#include <sys/utsname.h>

#include <fmt/format.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/services.h"

namespace kelvane::shell_services {
namespace {

const AppConfiguration& identity() {
  static const AppConfiguration c;
  return c;
}

CommandResult app_name(CommandContext) { return OJson(identity().package.name); }
CommandResult app_version(CommandContext) { return OJson(identity().package.version); }
CommandResult app_identifier(CommandContext) { return OJson(identity().identifier); }
// The shell is built with the program and carries its version.
CommandResult shell_version(CommandContext) { return OJson(identity().version); }

CommandResult os_platform(CommandContext) { return OJson("linux"); }
CommandResult os_family(CommandContext) { return OJson("unix"); }
CommandResult os_type(CommandContext) { return OJson("linux"); }
CommandResult os_exe_extension(CommandContext) { return OJson(""); }

CommandResult os_arch(CommandContext) {
  utsname u{};
  if (uname(&u) != 0) return fail("the machine's architecture is not known");
  std::string m = u.machine;
  if (m == "amd64") m = "x86_64";
  if (m == "arm64") m = "aarch64";
  if (m == "i686" || m == "i586" || m == "i486") m = "x86";
  return OJson(m);
}

}  // namespace

std::optional<std::string> locale_tag(std::string_view posix) {
  std::string s(posix.substr(0, posix.find_first_of(".@")));
  if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

namespace {

CommandResult os_locale(CommandContext) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return locale_tag(v) ? OJson(*locale_tag(v)) : OJson(nullptr);
  }
  return OJson(nullptr);
}

// The distribution's version where it names one, else the kernel's release.
CommandResult os_version(CommandContext) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (!v.empty()) return OJson(v);
  }
  utsname u{};
  if (uname(&u) != 0) return OJson("unknown");
  return OJson(std::string(u.release));
}

// Events reach every page through the bridge, so a listener needs nothing kept here: the page filters
// by name. The handler numbers let the page pair its unlisten with its listen.
std::atomic<std::uint64_t> next_listener{1};

Result<std::string> event_name(const CommandContext& ctx) {
  auto event = ctx.arg<std::string>("event");
  if (!event) return fail(event.error());
  if (!valid_event_name(*event))
    return fail(fmt::format("invalid args `event` for command `{}`: only alphanumeric, '-', '/', ':', '_' permitted "
                            "for event names",
                            ctx.name));
  return event;
}

CommandResult event_listen(CommandContext ctx) {
  auto event = event_name(ctx);
  if (!event) return fail(event.error());
  auto handler = ctx.arg<Json>("handler");
  if (!handler) return fail(handler.error());
  return OJson(next_listener.fetch_add(1));
}

CommandResult event_unlisten(CommandContext ctx) {
  auto event = event_name(ctx);
  if (!event) return fail(event.error());
  auto id = ctx.arg<std::uint64_t>("eventId");
  if (!id) return fail(id.error());
  return done();
}

CommandResult event_emit(CommandContext ctx) {
  auto event = event_name(ctx);
  if (!event) return fail(event.error());
  auto payload = ctx.arg<std::optional<Json>>("payload");
  if (!payload) return fail(payload.error());
  if (auto r = ctx.app.emit_json(*event, to_write_form(payload->value_or(Json(nullptr)))); !r) return fail(r.error());
  return done();
}

// There is one window, so every target reaches the same page.
CommandResult event_emit_to(CommandContext ctx) {
  auto target = ctx.arg<Json>("target");
  if (!target) return fail(target.error());
  return event_emit(ctx);
}

}  // namespace

void register_app_commands(CommandTable& table) {
  table.add_inline("plugin:app|name", app_name);
  table.add_inline("plugin:app|version", app_version);
  table.add_inline("plugin:app|identifier", app_identifier);
  table.add_inline("plugin:app|shell_version", shell_version);
}

void register_os_commands(CommandTable& table) {
  table.add_inline("plugin:os|platform", os_platform);
  table.add_inline("plugin:os|arch", os_arch);
  table.add_inline("plugin:os|family", os_family);
  table.add_inline("plugin:os|os_type", os_type);
  table.add_inline("plugin:os|exe_extension", os_exe_extension);
  table.add_inline("plugin:os|locale", os_locale);
  table.add_inline("plugin:os|version", os_version);
}

void register_event_commands(CommandTable& table) {
  table.add_inline("plugin:event|listen", event_listen);
  table.add_inline("plugin:event|unlisten", event_unlisten);
  table.add_inline("plugin:event|emit", event_emit);
  table.add_inline("plugin:event|emit_to", event_emit_to);
}

}  // namespace kelvane::shell_services
