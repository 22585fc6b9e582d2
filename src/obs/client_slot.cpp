#include "obs/client_slot.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>

#include "common/log.h"

namespace kelvane::obs {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Connects run one after the other, in the order they came, each with its own attempt; only they wait
// for their turn.
rt::AsyncRwLock<bool>& connect_turn() {
  static rt::AsyncRwLock<bool> turn;
  return turn;
}

// Disconnects so far, counted under the slot's write lock: a connect that came before the latest one is
// ended by it, whether it was under way or still waiting for its turn.
std::atomic<std::uint64_t> g_disconnects{0};

// The disconnect that ended the attempt reports the status itself.
ConnectOutcome cancelled_outcome() {
  log::out("[OBS] Connection attempt cancelled");
  return {std::unexpected(OBSClientError::connection(fmt::format("Failed to connect to OBS: {}", kOpenCancelledText))),
          {}};
}

}  // namespace

OBSClientSlot& OBS_CLIENT() {
  static OBSClientSlot slot;
  return slot;
}

rt::Task<std::optional<OBSWebSocketClient>> snapshot_obs_client() {
  auto guard = co_await OBS_CLIENT().read();
  co_return *guard;
}

rt::Task<Result<void>> initialize_obs_client() {
  auto guard = co_await OBS_CLIENT().write();
  if (!guard->has_value()) {
    guard->emplace();
    log::out("[OBS] Client initialized");
  }
  co_return Result<void>{};
}

rt::Task<std::optional<ConnectOutcome>> connect_obs_client(AppHandle& app, OBSOptions options, std::string host,
                                                           std::uint16_t port, std::optional<std::string> password) {
  // Read before anything waits: a disconnect that comes after this connect ends it.
  const std::uint64_t disconnects_before = g_disconnects.load();
  (void)co_await initialize_obs_client();
  auto turn = co_await connect_turn().write();
  OBSWebSocketClient::Attempt attempt;
  Timeouts waits;
  {
    auto guard = co_await OBS_CLIENT().write();
    if (!guard->has_value()) co_return std::nullopt;
    if (g_disconnects.load() != disconnects_before) co_return cancelled_outcome();
    auto& client = **guard;
    client.set_app_handle(app);
    client.options = std::move(options);
    waits = client.options.timeouts;
    attempt = client.begin_connect(host, port, password);
  }

  auto opened = co_await Connection::open(std::move(host), port, std::move(password), waits, attempt.stop);
  {
    auto guard = co_await OBS_CLIENT().write();
    if (!guard->has_value() || !(*guard)->is_current(attempt)) {
      if (opened) (*opened)->close();
      co_return cancelled_outcome();
    }
    auto& client = **guard;
    if (!opened) {
      auto error = client.connect_failed(opened.error());
      co_return ConnectOutcome{std::unexpected(std::move(error)), client.get_status()};
    }
    client.take_connection(*opened);
  }

  auto version = co_await (get_version(*opened) || attempt.stop.cancelled());
  auto guard = co_await OBS_CLIENT().write();
  if (!guard->has_value() || !(*guard)->is_current(attempt)) co_return cancelled_outcome();
  std::optional<VersionInfo> answered;
  if (version.index() == 0 && std::get<0>(version)) answered = std::move(*std::get<0>(version));
  (*guard)->finish_connect(answered);
  co_return ConnectOutcome{{}, (*guard)->get_status()};
}

rt::Task<std::optional<OBSConnectionStatus>> disconnect_obs_client() {
  auto guard = co_await OBS_CLIENT().write();
  ++g_disconnects;
  if (!guard->has_value()) co_return std::nullopt;
  co_await (*guard)->disconnect();
  co_return (*guard)->get_status();
}

rt::Task<void> reset_obs_client_for_test() {
  auto guard = co_await OBS_CLIENT().write();
  ++g_disconnects;
  if (guard->has_value()) {
    (*guard)->cancel_attempt();
    // Copies of requests still under way share the connection: it ends here all the same.
    if ((*guard)->connection) (*guard)->connection->close();
  }
  guard->reset();
}

}  // namespace kelvane::obs
