/*
 * Holds one EventSub session's credentials and state, each field behind its own mutex and read by
 * copying, and drives the Helix side of the session. set_credentials must come before start, which
 * cancels any earlier session task and spawns a new background task on a single strand. Once a
 * session id is set, create_session_subscriptions posts the follower subscription and then each
 * further row, retrying transport failures and 5xx and 429 answers, counting confirmations and
 * recording returned ids. stop cancels the session, clears the connected flag and session id, and
 * deletes every recorded subscription in parallel, waiting until all deletions end; a second stop
 * during one waits for the first.
 */
#include "twitch/eventsub/manager.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/ranges.h>

#include "common/clock.h"
#include "common/https_request.h"
#include "common/log.h"
#include "common/tls_client.h"
#include "common/url.h"
#include "twitch/eventsub/messages.h"

namespace kelvane::twitch {

namespace asio = boost::asio;

namespace {

using Duration = std::chrono::steady_clock::duration;

// These locks guard plain copies; no holder can throw, so a poisoned one still holds a sound value.
template <class T>
T copied(sync::Mutex<T>& m) {
  auto g = m.lock();
  // A lock that fails yields a default value (false, none or empty), so a reader then sees an
  // unset state.
  return g ? **g : T{};
}

template <class T>
void replaced(sync::Mutex<T>& m, T value) {
  // A failed lock drops the write without any report.
  if (auto g = m.lock()) **g = std::move(value);
}

constexpr std::string_view kSubscriptionsPath = "/helix/eventsub/subscriptions";

// What the sequence calls each row when it fails, in creation order.
constexpr std::array<std::string_view, 10> kRowNames = {
    "followers",    "subscriptions", "gift subscriptions", "cheers",         "raids",
    "chat messages", "bans",         "unbans",             "stream online", "stream offline"};

// The id of the first element of the data array: {"data":[{"id":"a"},{"id":"b"}]} gives "a"; a
// body that does not parse, an empty array or a non-string id gives none.
std::optional<std::string> first_data_id(const std::string& body) {
  auto parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array() || data->empty()) return std::nullopt;
  const Json& first = data->front();
  if (!first.is_object()) return std::nullopt;
  auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A Unix time in whole seconds, as Helix writes its rate limit's reset; none for anything else.
std::optional<std::int64_t> unix_seconds(const std::optional<std::string>& text) {
  // At most 12 digits, so the value stays below 10^12 and cannot overflow int64; "42" gives 42,
  // while "", "-5" or "4.2" give none.
  if (!text || text->empty() || text->size() > 12) return std::nullopt;
  std::int64_t out = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

Result<std::shared_ptr<asio::ssl::context>> tls_context(const EventSubEndpoints& endpoints) {
  // With no extra CA, the process-wide system context is shared through a deleter that does
  // nothing, so the shared_ptr never frees it.
  if (endpoints.extra_ca_pem.empty())
    return std::shared_ptr<asio::ssl::context>(&tls::system_client_context(), [](asio::ssl::context*) {});
  return tls::make_client_context(endpoints.extra_ca_pem);
}

}  // namespace

// tls_ is built once here; if that failed, the error is kept and every helix call returns it
// instead of sending.
TwitchEventSubManager::TwitchEventSubManager(Emitter* app, std::string client_id, EventSubOptions options)
    : client_id_(std::optional<std::string>(std::move(client_id))),
      app_(app),
      options_(std::move(options)),
      tls_(tls_context(options_.endpoints)) {}

std::shared_ptr<TwitchEventSubManager> TwitchEventSubManager::create(Emitter* app, std::string client_id,
                                                                     EventSubOptions options) {
  auto m = std::make_shared<TwitchEventSubManager>(app, std::move(client_id), std::move(options));
  log::out("[TwitchEventSub] Configured for official Twitch EventSub WebSocket");
  return m;
}

void TwitchEventSubManager::set_credentials(std::string access_token, std::string user_id) {
  log::out("[TwitchEventSub] Credentials set for user: {}", log::escape(user_id));
  replaced(access_token_, std::optional<std::string>(std::move(access_token)));
  replaced(user_id_, std::optional<std::string>(std::move(user_id)));
}

bool TwitchEventSubManager::holds_credentials(const std::string& access_token, const std::string& user_id) const {
  return copied(access_token_) == access_token && copied(user_id_) == user_id;
}

Result<void> TwitchEventSubManager::start() {
  auto token = copied(access_token_);
  auto user = copied(user_id_);
  // Both credentials must come from set_credentials first; without them nothing is cancelled or
  // spawned.
  if (!token || !user) return fail("Access token and user ID must be set before starting EventSub");
  log::out("[TwitchEventSub] Starting connection to official Twitch EventSub");
  rt::CancellationToken cancel;
  std::optional<rt::CancellationToken> earlier;
  // The new token replaces the old one under the lock, and the old one is cancelled only after the
  // lock is released.
  if (auto g = cancel_token_.lock()) earlier = std::exchange(**g, cancel);
  // One session per manager: a second start ends the task of the first.
  if (earlier) earlier->cancel();
  // One strand for the whole session: its socket, timers and races never run on two threads at once.
  rt::spawn_on(asio::make_strand(rt::Runtime::get().io()), background(std::move(cancel)));
  // Returns as soon as the task is spawned; the connection's outcome shows only in the log.
  return {};
}

rt::Task<void> TwitchEventSubManager::background(rt::CancellationToken token) {
  // The task holds a shared reference, so the manager lives until run_connection returns even if
  // the slot lets it go.
  auto self = shared_from_this();
  log::out("[TwitchEventSub] Background task started, attempting connection...");
  auto r = co_await run_connection(self, std::move(token));
  if (!r)
    log::out("[TwitchEventSub] Background task failed to connect: {}", r.error());
  else
    log::out("[TwitchEventSub] Background task completed successfully");
}

rt::Task<void> TwitchEventSubManager::stop() {
  log::out("[TwitchEventSub] Stopping EventSub manager...");
  auto self = shared_from_this();
  rt::CancellationToken finished;
  std::optional<rt::CancellationToken> running;
  // The first stop stores its own token as the marker; a stop that finds one waits for that token
  // to be cancelled instead of stopping again.
  if (auto g = stopping_.lock()) {
    running = **g;
    if (!running) **g = finished;
  }
  if (running) {
    log::out("[TwitchEventSub] A stop is already under way; waiting for it");
    co_await running->cancelled();
    co_return;
  }
  auto access = copied(access_token_);
  std::vector<std::string> ids;
  // Taken before the session ends, since its end forgets them.
  if (access)
    if (auto g = subscription_ids_.lock()) ids = std::exchange(**g, {});
  std::optional<rt::CancellationToken> token;
  if (auto g = cancel_token_.lock()) token = std::exchange(**g, std::nullopt);
  if (token) {
    token->cancel();
    log::out("[TwitchEventSub] Cancellation signal sent");
  }
  set_connected(false);
  set_session_id(std::nullopt);
  if (!ids.empty()) {
    auto [done, all_done] = rt::channel<bool>();
    // Each deletion gets its own copy of the sender and the local one is dropped next, so the
    // receive ends only once every deletion has finished.
    for (auto& id : ids) rt::spawn(delete_subscription(std::move(id), *access, done));
    { auto ours = std::move(done); }
    co_await all_done.recv();  // nothing is sent: it ends when the last deletion lets go of its sender
  }
  log::out("[TwitchEventSub] EventSub manager stopped");
  // The marker is cleared before the waiters are released, so a stop called after this point runs
  // in full.
  replaced(stopping_, std::optional<rt::CancellationToken>());
  finished.cancel();
}

rt::Task<void> TwitchEventSubManager::delete_subscription(std::string id, std::string token, rt::Sender<bool> done) {
  auto self = shared_from_this();
  // The id is percent-encoded into the query, so any character in it reaches Helix as one value.
  auto target = fmt::format("{}?id={}", kSubscriptionsPath, url_encode(id, UrlEncoding::Unreserved));
  // The deletions start together, so this bound is the whole stop's.
  const auto whole = options_.timing.stop;
  // With connect at 10 s and stop at 3 s, each deletion gets {3 s, 3 s}; the connect bound never
  // exceeds the whole.
  tls::HttpsTimeouts limits{std::min(options_.timing.connect, whole), whole};
  auto r = co_await helix(boost::beast::http::verb::delete_, std::move(target), std::move(token), std::nullopt, limits);
  // A failure is only logged: stop carries on, and the id has already left the list.
  if (!r)
    log::out("[TwitchEventSub] Error cleaning up subscription {}: {}", log::escape(id), r.error());
  else if (r->status >= 200 && r->status <= 299)
    log::out("[TwitchEventSub] Cleaned up subscription: {}", log::escape(id));
  else
    log::out("[TwitchEventSub] Failed to cleanup subscription {}: {}", log::escape(id), tls::status_text(r->status));
}

bool TwitchEventSubManager::is_connected() const { return copied(connected_flag_); }
void TwitchEventSubManager::set_connected(bool connected) { replaced(connected_flag_, connected); }
void TwitchEventSubManager::set_session_id(std::optional<std::string> id) { replaced(session_id_, std::move(id)); }
std::optional<std::string> TwitchEventSubManager::session_id() const { return copied(session_id_); }
std::vector<std::string> TwitchEventSubManager::subscription_ids() const { return copied(subscription_ids_); }
void TwitchEventSubManager::forget_subscriptions() { replaced(subscription_ids_, {}); }

rt::Task<bool> wait_or_cancel(std::chrono::steady_clock::duration d, rt::CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (rt::sleep(d) || token.cancelled());
  // True only when the cancellation finished first (the second operand); a sleep that ran out
  // gives false.
  co_return r.index() == 1;
}

void TwitchEventSubManager::forget_subscription(const std::string& id) {
  // Removes every copy of the id, not only the first.
  if (auto g = subscription_ids_.lock()) std::erase(**g, id);
}

std::optional<Duration> subscription_retry_pause(const Result<HelixAnswer>& answer, unsigned retry,
                                                 const EventSubTiming& timing,
                                                 std::chrono::system_clock::time_point now) {
  // Doubles with each retry up to 64 times the unit: with a 500 ms unit, retry 0 waits 500 ms,
  // retry 3 waits 4 s, and retry 9 still 32 s.
  const Duration backoff = timing.backoff_unit * (std::int64_t{1} << std::min(retry, 6u));
  if (!answer || (answer->status >= 500 && answer->status <= 599)) return backoff;
  // Any other answer, a success or a 4xx other than 429, is final and gets no pause.
  if (answer->status != 429) return std::nullopt;
  auto reset = unix_seconds(answer->rate_limit_reset);
  if (!reset) return backoff;
  // Its clock is not ours: a reset already past still waits a little, one far ahead no longer than the bound.
  using std::chrono::milliseconds;
  // The reset minus our clock, in milliseconds. With a 1 s unit and a 30 s bound, a reset 10 s
  // ahead waits 10 s, one already past waits 1 s, and one 90 s ahead waits 30 s.
  const auto until = std::chrono::seconds(*reset) - std::chrono::duration_cast<milliseconds>(now.time_since_epoch());
  const Duration longest = std::max(timing.backoff_unit, timing.rate_limit_reset);
  if (until >= std::chrono::duration_cast<milliseconds>(longest)) return longest;
  return std::max(timing.backoff_unit, std::chrono::duration_cast<Duration>(until));
}

rt::Task<Result<void>> TwitchEventSubManager::create_subscription(std::string type, std::string version,
                                                                  std::map<std::string, std::string> condition,
                                                                  bool followers, std::string session,
                                                                  std::string token, rt::CancellationToken stop) {
  // The request is built and written once, and the same text is posted on every try.
  auto request = make_subscription_request(type, std::move(version), std::move(condition), std::move(session));
  const auto sent = write_subscription_request(request);
  tls::HttpsTimeouts limits{options_.timing.connect, options_.timing.request};
  std::string_view what = followers ? "followers" : std::string_view(type);
  Result<HelixAnswer> r = fail("not sent");
  for (unsigned retry = 0;; ++retry) {
    r = co_await helix(boost::beast::http::verb::post, std::string(kSubscriptionsPath), token, sent, limits);
    std::optional<Duration> pause;
    // A pause is asked for only while retry is below kSubscriptionRetries, so there are at most
    // kSubscriptionRetries + 1 posts; the last answer, whatever it is, is judged below.
    if (retry < kSubscriptionRetries) pause = subscription_retry_pause(r, retry, options_.timing, clock::system_now());
    if (!pause) break;
    log::out("[TwitchEventSub] Subscribing to {} again in {} ms: {}", log::escape(what),
             std::chrono::duration_cast<std::chrono::milliseconds>(*pause).count(),
             r ? tls::status_text(r->status) : r.error());
    // A stop during a pause ends this subscription as failed, with no further post.
    if (co_await wait_or_cancel(*pause, stop)) co_return fail("cancelled");
  }
  if (!r) co_return fail(r.error());
  auto body = log::escape(r->body);
  if (r->status == 409) {
    // The session has it already (an earlier try whose answer was lost made it): the service keeps
    // one per type and condition, and one on a WebSocket ends with its socket, so it needs no id to go.
    log::out("[TwitchEventSub] Already subscribed to {}: {}", log::escape(what), body);
    ++confirmed_;
    co_return Result<void>{};
  }
  if (r->status < 200 || r->status > 299) {
    // A 401 marks the token as refused, which ends the rest of the sequence in
    // create_session_subscriptions.
    if (r->status == 401) token_refused_ = true;
    log::out("[TwitchEventSub] Failed to subscribe to {}: {}", log::escape(what), body);
    if (followers) co_return fail(fmt::format("Subscription failed: {}", body));
    co_return fail(fmt::format("Subscription to {} failed: {}", log::escape(type), body));
  }
  log::out("[TwitchEventSub] Successfully subscribed to {}: {}", log::escape(what), body);
  ++confirmed_;
  // The id is recorded only when the body carries one; a 2xx without it still counts as confirmed
  // but leaves nothing for stop to delete.
  if (auto id = first_data_id(r->body)) {
    if (auto g = subscription_ids_.lock()) (*g)->push_back(*id);
    if (followers)
      log::out("[TwitchEventSub] Stored subscription ID: {}", log::escape(*id));
    else
      log::out("[TwitchEventSub] Stored subscription ID for {}: {}", log::escape(type), log::escape(*id));
  }
  co_return Result<void>{};
}

rt::Task<Result<void>> TwitchEventSubManager::subscribe(std::string type, std::string version,
                                                        std::map<std::string, std::string> condition,
                                                        rt::CancellationToken stop) {
  auto session = copied(session_id_);
  auto token = copied(access_token_);
  // Both values are copied at call time, so a later change of session or token does not reach a
  // request already under way.
  if (!session || !token) co_return fail("Missing session_id or access_token");
  if (!copied(client_id_)) co_return fail("Client ID not set");
  co_return co_await create_subscription(std::move(type), std::move(version), std::move(condition), false,
                                         std::move(*session), std::move(*token), std::move(stop));
}

rt::Task<Result<void>> TwitchEventSubManager::subscribe_to_followers(rt::CancellationToken stop) {
  auto session = copied(session_id_);
  auto token = copied(access_token_);
  auto user = copied(user_id_);
  if (!session || !token || !user) co_return fail("Missing session_id, access_token, or user_id");
  if (!copied(client_id_)) co_return fail("Client ID not set");
  // The user id fills both the broadcaster and the moderator condition; this row goes out as
  // version 2, the others as version 1.
  std::map<std::string, std::string> condition{{"broadcaster_user_id", *user}, {"moderator_user_id", *user}};
  co_return co_await create_subscription(std::string("channel.follow"), std::string("2"), std::move(condition), true,
                                         std::move(*session), std::move(*token), std::move(stop));
}

rt::Task<std::size_t> TwitchEventSubManager::create_session_subscriptions(rt::CancellationToken stop,
                                                                          bool& unauthorized) {
  // These counters are shared with create_subscription, so they are reset here before the first
  // row.
  token_refused_ = false;
  confirmed_ = 0;
  std::vector<std::string_view> missing;
  auto report = [&](std::size_t row, const Result<void>& r) {
    // Returning true ends the sequence: on a stop, or once any answer was a 401.
    if (stop.is_cancelled()) return true;  // nothing more is sent, and nothing said of what was not
    if (!r) {
      log::out("[TwitchEventSub] Failed to subscribe to {}: {}", kRowNames[row], r.error());
      missing.push_back(kRowNames[row]);
    }
    return token_refused_.load();
  };
  bool ended = report(0, co_await subscribe_to_followers(stop));
  auto user = copied(user_id_);
  // Row 0 was sent above as the follower subscription, so the loop starts at 1 and row indexes
  // line up with kRowNames. With no user id, each further row fails as Missing user_id without a
  // request.
  auto rows = session_subscription_requests(user.value_or(""), "");
  for (std::size_t row = 1; row < rows.size() && !ended; ++row) {
    Result<void> r = fail("Missing user_id");
    if (user) r = co_await subscribe(rows[row].type, "1", rows[row].condition, stop);
    ended = report(row, r);
  }
  unauthorized = token_refused_.load();
  // Failed rows are named only when the sequence ran to its end; a stop or a refused token skips
  // the list.
  if (!ended && !missing.empty())
    log::out("[TwitchEventSub] Not subscribed to {} on this session; tried again on the next one",
             fmt::join(missing, ", "));
  // The count includes 409 answers as well as 2xx ones.
  co_return confirmed_.load();
}

rt::Task<Result<HelixAnswer>> TwitchEventSubManager::helix(boost::beast::http::verb method, std::string target,
                                                           std::string token, std::optional<std::string> body,
                                                           tls::HttpsTimeouts limits) {
  if (!tls_) co_return fail(tls_.error());
  tls::HttpsRequest request;
  request.method = method;
  request.target = std::move(target);
  // Without a client id the header is sent empty rather than left out.
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)}, {"Client-Id", copied(client_id_).value_or("")}};
  if (body) {
    request.content_type = "application/json";
    request.body = std::move(*body);
  }
  const auto& where = options_.endpoints;
  // Named, not braced in the call: g++ 12 destroys a braced temporary of a co_await expression twice.
  tls::HttpsHost host{where.helix_host, where.helix_port};
  auto r = co_await tls::https_request(**tls_, host, std::move(request), limits);
  if (!r) co_return fail(tls::failure_text(r.error(), host));
  // Any HTTP status comes back as an answer; only transport errors fail, named with the host. The
  // Ratelimit-Reset header is what subscription_retry_pause reads.
  co_return HelixAnswer{r->status, std::move(r->body), r->header("Ratelimit-Reset")};
}

}  // namespace kelvane::twitch
