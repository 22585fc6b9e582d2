// Sign-in, token and user commands. Each builds its own TwitchOAuth, so the credentials are read anew
// every time; tokens and codes pass through without ever being logged.
#include "platform/opener/opener.h"
#include "twitch/commands/commands.h"
#include "twitch/oauth/sign_in.h"
#include "twitch/oauth/twitch_oauth.h"

namespace kelvane::twitch {
namespace {

// The endpoints are read from the app on every call, and a failure to build the client becomes the
// command's error.
Result<TwitchOAuth> oauth_for(const CommandContext& ctx) { return TwitchOAuth::create(TwitchEndpoints::of(ctx.app)); }

rt::Task<CommandResult> validate_twitch_token(CommandContext ctx) {
  auto token = ctx.arg<std::string>("accessToken");
  if (!token) co_return fail(token.error());
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  auto valid = co_await oauth->validate_token(std::move(*token));
  if (!valid) co_return fail(valid.error());
  // The validation result is answered as JSON directly, unlike the record commands below, which
  // answer text.
  co_return OJson(*valid);
}

rt::Task<CommandResult> logout_twitch(CommandContext ctx) {
  auto token = ctx.arg<std::string>("accessToken");
  if (!token) co_return fail(token.error());
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  auto revoked = co_await oauth->revoke_token(std::move(*token));
  if (!revoked) co_return fail(revoked.error());
  // A successful revoke answers nothing beyond success.
  co_return done();
}

rt::Task<CommandResult> start_twitch_auth(CommandContext ctx) {
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  // The opener is optional state, so its absence is reported as a failure before any sign-in
  // starts.
  if (!ctx.app.states().has<platform::Opener>()) co_return fail("Failed to open browser: no system opener available");
  auto opener = ctx.state<platform::Opener>();
  auto port = co_await start_sign_in(ctx.app, *oauth, *opener);
  if (!port) co_return fail(port.error());
  // The answer is the port number that start_sign_in yields.
  co_return OJson(*port);
}

// The record as compact JSON text inside a JSON string: the page parses it.
template <class T>
CommandResult as_text(const Result<T>& record) {
  if (!record) return fail(record.error());
  // dump() gives compact text, and wrapping that string in OJson makes the answer a JSON string
  // such as "{\"a\":1}" rather than an object.
  return OJson(rec::write(*record).dump());
}

rt::Task<CommandResult> exchange_twitch_token(CommandContext ctx) {
  auto code = ctx.arg<std::string>("code");
  if (!code) co_return fail(code.error());
  auto redirect_uri = ctx.arg<std::string>("redirectUri");
  if (!redirect_uri) co_return fail(redirect_uri.error());
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  // Both arguments are read before the OAuth client is built, so a missing argument fails without
  // reading the endpoints.
  co_return as_text(co_await oauth->exchange_code(std::move(*code), std::move(*redirect_uri)));
}

rt::Task<CommandResult> refresh_twitch_token(CommandContext ctx) {
  auto token = ctx.arg<std::string>("refreshToken");
  if (!token) co_return fail(token.error());
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  co_return as_text(co_await oauth->refresh_access_token(std::move(*token)));
}

rt::Task<CommandResult> get_twitch_user_info(CommandContext ctx) {
  auto token = ctx.arg<std::string>("accessToken");
  if (!token) co_return fail(token.error());
  auto oauth = oauth_for(ctx);
  if (!oauth) co_return fail(oauth.error());
  co_return as_text(co_await oauth->get_user_info(std::move(*token)));
}

}  // namespace

void register_auth_commands(CommandTable& table) {
  table.add("validate_twitch_token", validate_twitch_token);
  table.add("logout_twitch", logout_twitch);
  table.add("start_twitch_auth", start_twitch_auth);
  table.add("exchange_twitch_token", exchange_twitch_token);
  table.add("refresh_twitch_token", refresh_twitch_token);
  table.add("get_twitch_user_info", get_twitch_user_info);
}

}  // namespace kelvane::twitch
