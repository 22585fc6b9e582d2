#pragma once
// The live EventSub session of the signed-in broadcaster: its credentials, the connected flag, the
// current session id, the subscriptions it created and the token of its background task. The slot
// and the background task share one manager.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/verb.hpp>

#include "common/cancel.h"
#include "common/channel.h"
#include "common/emit.h"
#include "common/https_request.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/sync.h"

namespace kelvane::twitch {

// The service's addresses. Only tests give others (a fake on 127.0.0.1 and the CA that signed it).
struct EventSubEndpoints {
  std::string websocket_url = "wss://eventsub.wss.twitch.tv/ws";
  std::string helix_host = "api.twitch.tv";
  std::uint16_t helix_port = 443;
  std::string extra_ca_pem;
};

// Every wait of the session; tests shorten them.
struct EventSubTiming {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);  // TCP, TLS and WebSocket handshakes
  std::chrono::steady_clock::duration request = std::chrono::seconds(10);  // each Helix request
  std::chrono::steady_clock::duration welcome = std::chrono::seconds(10);  // the first message of a session
  std::chrono::steady_clock::duration keepalive_grace = std::chrono::seconds(5);
  // A moved session's old socket is read until the service closes it, at most this long after the new welcome.
  std::chrono::steady_clock::duration old_connection = std::chrono::seconds(3);
  std::chrono::steady_clock::duration pause_after_session = std::chrono::seconds(1);
  std::chrono::steady_clock::duration backoff_unit = std::chrono::seconds(1);
  // The longest wait for Helix's rate limit to reset before a subscription request goes again.
  std::chrono::steady_clock::duration rate_limit_reset = std::chrono::seconds(60);
  std::chrono::steady_clock::duration stop = std::chrono::seconds(10);  // the whole stop, its deletions together
};

struct EventSubOptions {
  EventSubEndpoints endpoints;
  EventSubTiming timing;
};

inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

struct HelixAnswer {
  unsigned status = 0;
  std::string body;
  std::optional<std::string> rate_limit_reset;  // the Ratelimit-Reset header: when the bucket is full again
};

// A failed subscription request goes again at most this many times.
inline constexpr unsigned kSubscriptionRetries = 3;

// How long before a failed subscription request goes again (`retry` counts from 0), or none for an
// answer that is not retried. A rate limit waits for its reset (at least one back-off unit, at most
// the bound); a server error or no answer waits a back-off that doubles; any other answer is final.
std::optional<std::chrono::steady_clock::duration> subscription_retry_pause(const Result<HelixAnswer>& answer,
                                                                            unsigned retry,
                                                                            const EventSubTiming& timing,
                                                                            std::chrono::system_clock::time_point now);

class TwitchEventSubManager : public std::enable_shared_from_this<TwitchEventSubManager> {
 public:
  // `app` may be null: then nothing is emitted and everything else works. It must outlive the manager.
  static std::shared_ptr<TwitchEventSubManager> create(Emitter* app, std::string client_id,
                                                       EventSubOptions options = {});

  void set_credentials(std::string access_token, std::string user_id);
  // Spawns the background task; fails only when the credentials are missing.
  Result<void> start();
  // Cancels the task, clears the session and deletes the current session's subscriptions at the service,
  // all at once and within the stop time. A stop while another runs waits for that one.
  rt::Task<void> stop();
  bool is_connected() const;
  // Whether these are the credentials it holds.
  bool holds_credentials(const std::string& access_token, const std::string& user_id) const;

  // Helix; each creation confirmed with an id appends it to the stored ids, and one the session has
  // already (409) counts as made. A rate limit, a server error or no answer is tried again a few
  // times; `stop` ends the waits between the tries at once.
  rt::Task<Result<void>> subscribe(std::string type, std::string version, std::map<std::string, std::string> condition,
                                   rt::CancellationToken stop = {});
  rt::Task<Result<void>> subscribe_to_followers(rt::CancellationToken stop = {});
  // The ten subscriptions of a welcomed session, one after another; the count of confirmed ones.
  // A refused token ends the sequence at once and is reported through `unauthorized`; so does `stop`.
  rt::Task<std::size_t> create_session_subscriptions(rt::CancellationToken stop, bool& unauthorized);

  std::vector<std::string> subscription_ids() const;
  std::optional<std::string> session_id() const;

  // Used by the connection loop and the message handling.
  void set_connected(bool connected);
  void set_session_id(std::optional<std::string> id);
  // The service drops a session's subscriptions when its socket closes: nothing is left to delete.
  void forget_subscriptions();
  // The service ended this one subscription (a revocation): nothing is left to delete for it.
  void forget_subscription(const std::string& id);
  Emitter* app() const { return app_; }
  // The verified TLS context of both the WebSocket and Helix, or why there is none.
  const Result<std::shared_ptr<boost::asio::ssl::context>>& tls() const { return tls_; }
  const EventSubOptions& options() const { return options_; }

  TwitchEventSubManager(Emitter* app, std::string client_id, EventSubOptions options);

 private:
  rt::Task<Result<HelixAnswer>> helix(boost::beast::http::verb method, std::string target, std::string token,
                                      std::optional<std::string> body, tls::HttpsTimeouts limits);
  // Holds `done` until it has an answer; the stop waits for the last one.
  rt::Task<void> delete_subscription(std::string id, std::string token, rt::Sender<bool> done);
  rt::Task<Result<void>> create_subscription(std::string type, std::string version,
                                             std::map<std::string, std::string> condition, bool followers,
                                             std::string session, std::string token, rt::CancellationToken stop);
  rt::Task<void> background(rt::CancellationToken token);

  mutable sync::Mutex<std::optional<std::string>> session_id_;
  mutable sync::Mutex<bool> connected_flag_;
  mutable sync::Mutex<std::optional<std::string>> access_token_;
  mutable sync::Mutex<std::optional<std::string>> user_id_;
  mutable sync::Mutex<std::optional<std::string>> client_id_;
  mutable sync::Mutex<std::vector<std::string>> subscription_ids_;
  Emitter* app_;
  mutable sync::Mutex<std::optional<rt::CancellationToken>> cancel_token_;
  // Present while a stop runs, as the signal of its end: it is cancelled when the stop is done.
  mutable sync::Mutex<std::optional<rt::CancellationToken>> stopping_;
  EventSubOptions options_;
  Result<std::shared_ptr<boost::asio::ssl::context>> tls_;
  // Set when Helix refuses the token (401); read by the subscription sequence.
  std::atomic<bool> token_refused_{false};
  std::atomic<std::size_t> confirmed_{0};
};

// Waits for `d` or the token; true when cancelled.
rt::Task<bool> wait_or_cancel(std::chrono::steady_clock::duration d, rt::CancellationToken token);

// The connection loop the background task runs: a lost session is opened again for as long as it
// takes. Success once cancelled; the refusal once the service refuses the token or the user revokes
// the authorization.
rt::Task<Result<void>> run_connection(std::shared_ptr<TwitchEventSubManager> manager, rt::CancellationToken token);

}  // namespace kelvane::twitch
