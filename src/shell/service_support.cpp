#include "shell/service_support.h"

#include "shell/services.h"

#include <utility>

namespace kelvane::shell_services {

rt::Task<CommandResult> run_blocking(SyncHandler handler, CommandContext ctx) {
  // The context refers to the invocation, which outlives this task; the job keeps its own copies.
  std::string name(ctx.name);
  Json args = ctx.args;
  AppHandle* app = &ctx.app;
  auto job = [handler, name = std::move(name), args = std::move(args), app]() {
    try {
      return handler(CommandContext{name, args, *app});
    } catch (const std::exception& e) {
      return CommandResult(fail(e.what()));
    }
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

void add_blocking(CommandTable& table, std::string name, SyncHandler handler) {
  table.add(std::move(name), [handler](CommandContext ctx) { return run_blocking(handler, ctx); });
}

CommandResult unsupported(CommandContext) { return fail(kUnsupported); }

Result<Json> options_of(const CommandContext& ctx) {
  auto o = ctx.arg<std::optional<Json>>("options");
  if (!o) return fail(o.error());
  return *o ? std::move(**o) : Json(nullptr);
}

}  // namespace kelvane::shell_services
