#pragma once
// The live-client HTTP client: one GET of "/liveclientdata/allgamedata" over HTTPS per call, 500 ms for
// the whole exchange, bodies capped at 4 MiB. One connection is kept open across calls, as the game
// client is asked ten times a second. The game client's self-signed certificate is accepted,
// so the TLS context belongs to this client alone and only a loopback address is ever dialled; a
// redirect is an HTTP error, never followed.
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/https_request.h"
#include "common/result.h"
#include "common/runtime.h"
#include "mox_parameters/controllers/lol/lol_records.h"

namespace kelvane::lol {

inline constexpr std::chrono::milliseconds kRequestTimeout{500};
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

// The program always talks to 127.0.0.1:2999; tests point a client at a fake on a free port.
struct LiveClientAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 2999;
};

class LoLApiClient {
 public:
  // Fails ("Failed to create HTTP client: …") when the TLS context cannot be set up or the address is
  // not a loopback one. `budget` bounds each exchange, from connecting to the end of the body.
  static Result<std::shared_ptr<const LoLApiClient>> create(LiveClientAddress address = {},
                                                            std::chrono::milliseconds budget = kRequestTimeout);

  // The snapshot, or the text of the first failure.
  rt::Task<Result<LoLData>> fetch_game_data() const;

  // Closes the kept connection; the next call opens a new one.
  rt::Task<void> close() const;

  // "https://127.0.0.1:2999"
  std::string base_address() const;

  LoLApiClient(LiveClientAddress address, std::unique_ptr<boost::asio::ssl::context> tls,
               std::chrono::milliseconds budget);

 private:
  LiveClientAddress address_;
  // Holds this client's TLS context; shared with a request still running after its caller gave up.
  tls::HttpsConnection connection_;
};

}  // namespace kelvane::lol
