/*
 * Turns the page's start and cancel commands into loopback listener calls. Start reads an optional
 * config whose ports and response page replace the defaults, then sends the first page load's URL
 * to the page as an event; cancel stops the listener on the given port.
 */
#include "shell_net/oauth_commands.h"

#include "common/emit.h"
#include "common/log.h"
#include "shell_net/loopback_listener.h"

namespace kelvane::shell_net {
namespace {

struct OAuthConfig {
  std::optional<std::vector<std::uint16_t>> ports;
  std::optional<std::string> response;
  static constexpr auto kelvane_record() {
    return rec::record("OauthConfig", rec::field("ports", &OAuthConfig::ports),
                       rec::field("response", &OAuthConfig::response));
  }
};

void deliver_redirect(AppHandle* app, std::string url) {
  // The URL carries a one-time code: it goes to the page, never to a log line.
  if (auto r = emit(*app, kOAuthUrlEvent, url); !r) log::err("[OAuth] Failed to emit the redirect: {}", r.error());
}

rt::Task<CommandResult> start_command(CommandContext ctx) {
  auto config = ctx.arg<std::optional<OAuthConfig>>("config");
  if (!config) co_return fail(config.error());
  std::vector<std::uint16_t> ports = kDefaultCallbackPorts;
  std::string page = default_callback_page();
  // An empty ports list counts as absent, so the default ports are tried instead.
  if (*config && (*config)->ports && !(*config)->ports->empty()) ports = *(*config)->ports;
  if (*config && (*config)->response) page = *(*config)->response;
  AppHandle* app = &ctx.app;
  // The page checks what it is handed, so the first page load is the redirect.
  auto port = start_loopback_listener(ports, std::move(page), [app](std::string url) {
    deliver_redirect(app, std::move(url));
    // Answering true ends the listener after this one URL.
    return true;
  });
  if (!port) co_return fail(port.error());
  // The page gets back the bound port, which is what cancel needs.
  co_return answer(*port);
}

rt::Task<CommandResult> cancel_command(CommandContext ctx) {
  auto port = ctx.arg<std::uint16_t>("port");
  if (!port) co_return fail(port.error());
  if (auto r = cancel_loopback_listener(*port); !r) co_return fail(r.error());
  co_return done();
}

}  // namespace

void register_oauth_commands(CommandTable& table) {
  table.add("plugin:oauth|start", start_command);
  table.add("plugin:oauth|cancel", cancel_command);
}

}  // namespace kelvane::shell_net
