// The opener service: addresses within the opener scope to the desktop's default handler, and a file
// shown in the file manager.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/opener/opener.h"
#include "shell/acl.h"
#include "shell/service_support.h"
#include "shell/services.h"

namespace kelvane::shell_services {
namespace {

constexpr std::size_t kMaxRevealedPaths = 16;

CommandResult open_url(CommandContext ctx) {
  auto url = ctx.arg<std::string>("url");
  if (!url) return fail(url.error());
  auto with = ctx.arg<std::optional<std::string>>("with");
  if (!with) return fail(with.error());
  if (!opener_scope_admits(*url)) return fail("Not allowed to open url " + *url);
  if (auto r = ctx.state<platform::Opener>()->open_uri(*url); !r) return fail(r.error());
  return done();
}

CommandResult reveal_item_in_dir(CommandContext ctx) {
  // One path, or a list of them.
  std::vector<std::string> paths;
  if (ctx.args.is_object() && ctx.args.contains("paths")) {
    auto list = ctx.arg<std::vector<std::string>>("paths");
    if (!list) return fail(list.error());
    paths = std::move(*list);
  } else {
    auto path = ctx.arg<std::string>("path");
    if (!path) return fail(path.error());
    paths.push_back(std::move(*path));
  }
  // Each folder shown may start a file manager: a long list would hold the call for many seconds.
  if (paths.size() > kMaxRevealedPaths)
    return fail(fmt::format("too many paths to reveal: {} (at most {})", paths.size(), kMaxRevealedPaths));
  if (paths.empty()) return done();
  if (auto r = ctx.state<platform::Opener>()->reveal_paths(paths); !r) return fail(r.error());
  return done();
}

}  // namespace

void register_opener_commands(CommandTable& table) {
  add_blocking(table, "plugin:opener|open_url", open_url);
  add_blocking(table, "plugin:opener|reveal_item_in_dir", reveal_item_in_dir);
}

}  // namespace kelvane::shell_services
