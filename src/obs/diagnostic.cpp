// test_obs_connection: a TCP probe and a connection of its own, leaving the kept client alone.
#include <boost/asio.hpp>

#include <variant>

#include "common/log.h"
#include "common/net.h"
#include "obs/client.h"
#include "obs/commands.h"

namespace kelvane::obs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// One limit covers the whole TCP probe: the name look-up and the connect together.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// Marks the time-out case, kept apart from a failure that carries its message text.
struct ProbeTimeout {};
using Probe = std::variant<ProbeTimeout, std::string, tcp::socket>;  // default-constructible for co_spawn

// Connects the given socket to an endpoint that accepts it. A failed look-up skips the connect and
// returns its error code. Success returns an empty error code.
rt::Task<error_code> reach(tcp::socket& socket, std::string host, std::uint16_t port) {
  auto [ec, endpoints] = co_await net::resolve(std::move(host), port);
  if (!ec) std::tie(ec, std::ignore) = co_await asio::async_connect(socket, endpoints, net::kTuple);
  co_return ec;
}

// Runs on one strand; the 5 seconds cover the name look-up and the connection.
rt::Task<Probe> probe_steps(std::string host, std::uint16_t port) {
  // The socket lives in this frame so that the close lambda handed to bounded can reach it when
  // the limit runs out.
  tcp::socket socket(co_await asio::this_coro::executor);
  auto close = [&socket] {
    error_code ignored;
    socket.close(ignored);
  };
  auto reaching = reach(socket, std::move(host), port);
  // When the limit passes, bounded runs `close`, and an empty r means time-out. A set error code
  // becomes its message text. Otherwise the connected socket is moved out.
  auto r = co_await net::bounded(std::move(reaching), kProbeLimit, close);
  if (!r) co_return ProbeTimeout{};
  if (*r) co_return r->message();
  co_return std::move(socket);
}

// The probe runs on a strand of its own taken from the runtime's executor, so its steps and the
// close run one at a time.
rt::Task<Probe> probe_tcp(std::string host, std::uint16_t port) {
  auto strand = asio::make_strand(rt::Runtime::get().executor());
  // The probe's time-out bounds it.
  auto steps = probe_steps(std::move(host), port);
  co_return co_await rt::run_on(strand, std::move(steps));
}

// Puts sep between items, never after the last one. For example {"A","B"} with ", " gives "A, B",
// and an empty list gives "".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

// Parses host and port, probes TCP, then opens a separate Connection with no password and the
// configured time-outs. It asks that connection for the version and closes it. The kept client is
// never used.
rt::Task<CommandResult> test_obs_connection(CommandContext ctx, OBSOptionsPtr options) {
  auto host = ctx.arg<std::string>("host");
  if (!host) co_return fail(host.error());
  auto port = ctx.arg<std::uint16_t>("port");
  if (!port) co_return fail(port.error());
  log::out("[OBS Diagnostic] Testing connection to {}:{}", log::escape(*host), *port);

  // The three probe outcomes map to three answers: a time-out, a failure text, or the open socket.
  auto probe = co_await probe_tcp(*host, *port);
  if (std::holds_alternative<ProbeTimeout>(probe))
    co_return fail(fmt::format(
        "❌ Connection timeout to {}:{}\nCheck: 1) OBS Studio is running, 2) Network connectivity, 3) Firewall settings",
        *host, *port));
  if (auto* error = std::get_if<std::string>(&probe))
    co_return fail(fmt::format("❌ TCP connection failed: {}\nCannot reach {}:{}\nCheck: 1) OBS Studio is running, 2) "
                               "WebSocket server enabled, 3) Correct port",
                               *error, *host, *port));
  // The probe socket stays open until the WebSocket connection has been closed.
  tcp::socket held = std::move(std::get<tcp::socket>(probe));  // kept open until the answer
  log::out("[OBS Diagnostic] TCP connection successful to {}:{}", log::escape(*host), *port);
  log::out("[OBS Diagnostic] Testing WebSocket handshake...");

  // Because no password is sent, a refusal is recognised by comparing the error text exactly with
  // kAuthenticationFailedText.
  auto connection = co_await Connection::open(*host, *port, std::nullopt, options->timeouts);
  // The test sends no password, so a refused identification means OBS asks for one.
  if (!connection && connection.error() == kAuthenticationFailedText)
    co_return fail(fmt::format("❌ WebSocket handshake failed: {}\nTCP connection works, but OBS asks for a password.\n"
                               "Its WebSocket server has authentication enabled, and this test connects without one.\n"
                               "Connect with the password shown in OBS Studio under Tools > WebSocket Server Settings.",
                               connection.error()));
  // Any other failure to open, whether timed out, refused or a protocol error, gets the same hint
  // about versions.
  if (!connection)
    co_return fail(fmt::format("❌ WebSocket handshake failed: {}\nTCP connection works, but WebSocket protocol failed.\n"
                               "This suggests a WebSocket version incompatibility.\nCheck OBS Studio version and "
                               "WebSocket settings.",
                               connection.error()));
  log::out("[OBS Diagnostic] WebSocket handshake successful!");

  // The connection is closed right after the version request, whatever its outcome. A version
  // failure still counts as connected, so it returns an answer, not a fail.
  auto version = co_await get_version(*connection);
  (*connection)->close();
  error_code ignored;
  held.close(ignored);
  if (!version) co_return answer(fmt::format("✅ Connected but failed to get version: {}", version.error()));
  co_return answer(fmt::format(
      "✅ Connection successful!\nOBS Version: {}\nWebSocket Version: {}\nPlatform: {}\nAvailable Requests: {}",
      version->obs_version, version->websocket_version, version->platform, join(version->available_requests, ", ")));
}

}  // namespace kelvane::obs
