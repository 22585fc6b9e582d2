#include "twitch/oauth/sign_in.h"

#include <sys/random.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/emit.h"
#include "common/log.h"
#include "common/net.h"
#include "common/url.h"

namespace kelvane::twitch {
namespace {

using Query = std::map<std::string, std::string>;

// The later of two equal names wins.
Query parse_query(std::string_view query) {
  Query out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = url_decode(pair.substr(0, eq), UrlEncoding::Form);
    out[name] = eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), UrlEncoding::Form);
  }
  return out;
}

std::optional<std::string> get(const Query& q, const char* name) {
  auto it = q.find(name);
  if (it == q.end()) return std::nullopt;
  return it->second;
}

void emit_or_log(AppHandle& app, std::string_view event, const std::string& payload, std::string_view line) {
  if (auto r = emit(app, event, OJson(payload)); !r) log::err("[TwitchOAuth] {}: {}", line, r.error());
}

// The one sign-in that may still receive its redirect.
struct Active {
  std::uint64_t id = 0;
  std::uint16_t port = 0;
  std::shared_ptr<net::asio::steady_timer> timer;
};

struct SignIns {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::optional<Active> active;
};
SignIns& sign_ins() {
  static auto* s = new SignIns();  // reached by listener tasks that may outlive static destructors
  return *s;
}

void stop_timer(const std::shared_ptr<net::asio::steady_timer>& timer) {
  net::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

// Under the lock: the active sign-in ends; with `cancel_listener` its listener stops without calling
// the handler.
void end_active(SignIns& s, bool cancel_listener) {
  if (!s.active) return;
  if (cancel_listener) (void)shell_net::cancel_loopback_listener(s.active->port);
  stop_timer(s.active->timer);
  s.active.reset();
}

// Ends the sign-in `id` if it is still the active one; answers whether it was.
bool finish(std::uint64_t id, bool cancel_listener) {
  auto& s = sign_ins();
  std::lock_guard lk(s.mutex);
  if (!s.active || s.active->id != id) return false;
  end_active(s, cancel_listener);
  return true;
}

rt::Task<void> expire(AppHandle& app, std::shared_ptr<net::asio::steady_timer> timer, std::uint64_t id,
                      std::uint16_t port) {
  auto [ec] = co_await timer->async_wait(net::kTuple);
  if (ec || !finish(id, true)) co_return;
  log::err("[TwitchOAuth] Sign-in timed out; stopped waiting for the redirect on port {}", port);
  emit_or_log(app, kAuthErrorEvent, "The sign-in timed out; please sign in again", "Failed to emit auth error");
}

std::string text_before_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// What the sign-in's redirect tells the page.
struct Redirect {
  std::string_view event;
  std::string payload;
  std::optional<std::string> oauth_error;  // Twitch's error code
};

// The sign-in's own redirect carries its state and a code or Twitch's error. Anything else (a local
// program polling the port, a redirect another page forged) is not it, and the sign-in waits on.
std::optional<Redirect> read_redirect(std::string_view state, std::string_view callback_url) {
  if (!callback_url.starts_with("http://") && !callback_url.starts_with("https://")) return std::nullopt;
  auto mark = callback_url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  auto query_text = callback_url.substr(mark + 1);
  auto query = parse_query(query_text.substr(0, query_text.find('#')));
  auto code = get(query, "code");
  auto error = get(query, "error");
  if (!code && !error) return std::nullopt;
  if (get(query, "state") != std::optional<std::string>(std::string(state))) {
    log::err("[TwitchOAuth] Ignoring a callback whose state does not match");
    return std::nullopt;
  }
  if (code) return Redirect{kAuthCodeEvent, *code, std::nullopt};
  return Redirect{kAuthErrorEvent, get(query, "error_description").value_or(*error), *error};
}

void deliver(AppHandle& app, std::string_view callback_url, const Redirect& redirect) {
  // The query holds the one-time code: never printed.
  log::out("[TwitchOAuth] Received callback URL: {}", log::escape(text_before_query(callback_url)));
  if (redirect.oauth_error) log::err("[TwitchOAuth] OAuth error: {}", log::escape(*redirect.oauth_error));
  emit_or_log(app, redirect.event, redirect.payload,
              redirect.event == kAuthCodeEvent ? "Failed to emit auth code" : "Failed to emit auth error");
}

}  // namespace

std::string redirect_address(std::uint16_t port) { return fmt::format("http://localhost:{}", port); }

std::string new_state_value() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    auto n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

rt::Task<Result<std::uint16_t>> start_sign_in(AppHandle& app, const TwitchOAuth& oauth, platform::Opener& opener) {
  const auto& endpoints = oauth.endpoints();
  auto& s = sign_ins();
  auto timer = std::make_shared<net::asio::steady_timer>(net::asio::make_strand(rt::Runtime::get().io()));
  std::uint64_t id;
  {
    // The previous sign-in's listener goes first, so that this one can have its port. This one is
    // active from here on: its redirect may come before the port is recorded.
    std::lock_guard lk(s.mutex);
    id = s.next_id++;
    end_active(s, true);
    s.active = Active{id, 0, timer};
  }
  auto state = new_state_value();
  AppHandle* target = &app;
  auto port = shell_net::start_loopback_listener(
      endpoints.callback_ports, shell_net::default_callback_page(), [target, state, id](std::string url) {
        auto redirect = read_redirect(state, url);
        if (!redirect) return false;
        // Only the sign-in that is still waiting tells the page: never after its time-out or a newer one.
        if (!finish(id, false)) return true;
        deliver(*target, url, *redirect);
        return true;
      });
  {
    std::lock_guard lk(s.mutex);
    bool waiting = s.active && s.active->id == id;
    if (!port) {
      if (waiting) end_active(s, false);
      co_return fail(port.error());
    }
    if (!waiting) {
      // Ended meanwhile: by its redirect, or by a newer sign-in that may need the port.
      (void)shell_net::cancel_loopback_listener(*port);
    } else {
      s.active->port = *port;
      timer->expires_after(endpoints.sign_in_timeout);
      rt::spawn_on(timer->get_executor(), expire(app, timer, id, *port));
    }
  }

  auto url = oauth.authorize_url(redirect_address(*port), kRequestedScopes, state);
  std::function<Result<void>()> open = [&opener, url] { return opener.open_uri(url); };
  auto opened = co_await rt::spawn_blocking(open);
  if (!opened) {
    log::err("[TwitchOAuth] Failed to open browser: {}", opened.error());
    finish(id, true);
    co_return fail(fmt::format("Failed to open browser: {}", opened.error()));
  }
  co_return *port;
}

}  // namespace kelvane::twitch
