/*
 * Runs the commands that connect, disconnect and query the one OBS client: it reads each command's
 * arguments, calls the slot functions and turns their outcomes into command answers. The
 * connect_obs_websocket and disconnect_obs_websocket pair answer the status and the error's
 * display text, while start_obs_connection and stop_obs_connection answer null and the error's
 * debug text. register_commands gives every connect command one shared copy of the options.
 */
#include "obs/commands.h"

#include "common/log.h"
#include "obs/client_slot.h"
#include "obs/command_support.h"

namespace kelvane::obs {

namespace {

struct ConnectArgs {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> password;
};

// Arguments are read in order, and the first one missing or of the wrong type ends the read with
// its error; the password may be absent but not malformed.
Result<ConnectArgs> read_connect_args(const CommandContext& ctx) {
  auto host = ctx.arg<std::string>("host");
  if (!host) return fail(host.error());
  auto port = ctx.arg<std::uint16_t>("port");
  if (!port) return fail(port.error());
  auto password = ctx.arg<std::optional<std::string>>("password");
  if (!password) return fail(password.error());
  return ConnectArgs{std::move(*host), *port, std::move(*password)};
}

// The options are copied out of the shared pointer because connect_obs_client takes them by value
// and stores them in the client.
rt::Task<std::optional<ConnectOutcome>> run_connect(AppHandle* app, ConnectArgs args, OBSOptionsPtr options) {
  co_return co_await connect_obs_client(*app, *options, std::move(args.host), args.port, std::move(args.password));
}

}  // namespace

rt::Task<CommandResult> connect_obs_websocket(CommandContext ctx, OBSOptionsPtr options) {
  auto args = read_connect_args(ctx);
  if (!args) co_return fail(args.error());
  log::out("[OBS Command] Connecting to OBS WebSocket at {}:{}", log::escape(args->host), args->port);
  auto outcome = co_await run_connect(&ctx.app, std::move(*args), std::move(options));
  // Empty only when the slot was emptied again between its creation and the connect's write lock,
  // as a test reset does.
  if (!outcome) co_return fail("Failed to initialize OBS client");
  if (!outcome->result) co_return fail(fmt::format("Failed to connect: {}", outcome->result.error().display()));
  co_return answer(outcome->status);
}

rt::Task<CommandResult> start_obs_connection(CommandContext ctx, OBSOptionsPtr options) {
  auto args = read_connect_args(ctx);
  if (!args) co_return fail(args.error());
  log::out("[OBS Command] Connecting to OBS at {}:{}", log::escape(args->host), args->port);
  auto outcome = co_await run_connect(&ctx.app, std::move(*args), std::move(options));
  if (!outcome) co_return fail("Failed to initialize OBS client");
  // Debug form, e.g. Connection("Failed to connect to OBS: ...") rather than "Connection error:
  // ...".
  if (!outcome->result) co_return fail(outcome->result.error().debug());
  co_return done();
}

rt::Task<CommandResult> disconnect_obs_websocket(CommandContext ctx) {
  log::out("[OBS Command] Disconnecting from OBS WebSocket");
  auto status = co_await disconnect_obs_client();
  // Empty only before the first connect command created the client.
  if (!status) co_return fail("OBS client not initialized");
  co_return answer(*status);
}

rt::Task<CommandResult> stop_obs_connection(CommandContext ctx) {
  log::out("[OBS Command] Disconnecting from OBS");
  auto status = co_await disconnect_obs_client();
  if (!status) co_return fail("OBS client not initialized");
  co_return done();
}

rt::Task<CommandResult> get_obs_connection_status(CommandContext ctx) {
  auto guard = co_await OBS_CLIENT().read();
  // Before any connect, the answer is the default status: neither connected nor connecting, with
  // no error or versions.
  if (!guard->has_value()) co_return answer(OBSConnectionStatus{});
  co_return answer((*guard)->get_status());
}

rt::Task<CommandResult> get_obs_connection_config(CommandContext ctx) {
  auto guard = co_await OBS_CLIENT().read();
  if (!guard->has_value()) co_return answer(OBSConnectionConfig{});
  co_return answer((*guard)->get_config());
}

rt::Task<CommandResult> ping_obs_connection(CommandContext ctx) {
  auto guard = co_await OBS_CLIENT().read();
  // get_status reports connected only while the connection is still open, so a session that ended
  // pings false.
  bool up = guard->has_value() && (*guard)->get_status().is_connected;
  co_return answer(up);
}

void register_commands(CommandTable& table, OBSOptions options) {
  auto shared = std::make_shared<const OBSOptions>(std::move(options));
  auto with_options = [shared](auto command) {
    return [shared, command](CommandContext ctx) { return command(std::move(ctx), shared); };
  };
  table.add("connect_obs_websocket", with_options(connect_obs_websocket));
  table.add("start_obs_connection", with_options(start_obs_connection));
  table.add("disconnect_obs_websocket", disconnect_obs_websocket);
  table.add("stop_obs_connection", stop_obs_connection);
  table.add("get_obs_connection_status", get_obs_connection_status);
  table.add("get_obs_connection_config", get_obs_connection_config);
  table.add("ping_obs_connection", ping_obs_connection);
  table.add("test_obs_connection", with_options(test_obs_connection));
  register_listing_commands(table);
  register_control_commands(table);
  register_screenshot_commands(table);
  register_graph_trigger_commands(table);
}

}  // namespace kelvane::obs
