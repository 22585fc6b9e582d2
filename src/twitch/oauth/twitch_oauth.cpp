/*
 * Carries out TwitchOAuth's requests to Twitch. Each request goes through send, which picks the
 * TLS context and turns a transport failure into text that names the host. Code exchange and
 * refresh share token_request, which posts a form to /oauth2/token. A refused answer becomes text
 * through refusal, and a successful body is decoded strictly into its record. create reads the
 * credentials again on each call and so can fail for each new command.
 */
#include "twitch/oauth/twitch_oauth.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/strict_record.h"
#include "common/tls_client.h"
#include "common/utf8.h"
#include "shell/app_handle.h"

namespace kelvane::twitch {
namespace {

using boost::beast::http::verb;

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

template <class T>
Result<T> decode(const tls::HttpsResponse& response) {
  // Strict reading: a body that does not match the record fails with its reason, prefixed for the
  // error text.
  auto record = rec::read_text_strict<T>(response.body);
  if (!record) return fail(fmt::format("error decoding response body: {}", record.error()));
  return record;
}

// Every form body here is URL-form-encoded and sent with that content type.
tls::HttpsRequest form_post(std::string target, const tls::HeaderList& form) {
  return {.method = verb::post,
          .target = std::move(target),
          .content_type = std::string(kFormType),
          .body = tls::form_encode(form)};
}

// The limit counts code points, not bytes.
constexpr std::size_t kMaxMessageLength = 200;

// What a refused answer tells the page: its status, and Twitch's own short `message` when it has one.
// Never the body: a faulty or intercepted answer may echo a token or the client secret. A message that
// holds one of the request's secrets is left out as well.
std::string refusal(std::string_view failure, const tls::HttpsResponse& response,
                    const std::vector<std::string_view>& secrets) {
  // A worked case: failure "Token refresh failed", and a refused body {"message":"Invalid refresh
  // token"} with no secret in it, gives "Token refresh failed: <status text>: Invalid refresh
  // token".
  std::string text = fmt::format("{}: {}", failure, tls::status_text(response.status));
  // Parsing without exceptions: a body that is not JSON comes back discarded, and only the status
  // is reported.
  auto parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return text;
  auto message = parsed.find("message");
  if (message == parsed.end() || !message->is_string()) return text;
  const auto& said = message->get_ref<const std::string&>();
  // An empty message, or one longer than 200 code points, is left out.
  if (said.empty() || utf8::code_point_count(said) > kMaxMessageLength) return text;
  for (auto secret : secrets)
    if (!secret.empty() && said.find(secret) != std::string::npos) return text;
  // Twitch's message is escaped before it becomes part of the error text.
  return fmt::format("{}: {}", text, log::escape(said));
}

}  // namespace

TwitchEndpoints TwitchEndpoints::of(AppHandle& app) {
  // A copy of the registered endpoints, so changes made here do not reach the registry.
  if (app.states().has<TwitchEndpoints>()) return *app.states().shared<TwitchEndpoints>();
  return {};
}

TwitchOAuth::TwitchOAuth(TwitchCredentials credentials, TwitchEndpoints endpoints)
    : credentials_(std::move(credentials)), endpoints_(std::move(endpoints)) {}

Result<TwitchOAuth> TwitchOAuth::create(TwitchEndpoints endpoints) {
  auto credentials = load_twitch_credentials(endpoints.env_dir);
  if (!credentials) return fail(credentials.error());
  return TwitchOAuth(std::move(*credentials), std::move(endpoints));
}

std::string TwitchOAuth::authorize_url(std::string_view redirect_uri, std::string_view scopes,
                                       std::string_view state) const {
  const auto& id = endpoints_.identity;
  // The default port is left out of the address; any other port is written as host:port, e.g.
  // "localhost:8443".
  std::string host = id.port == 443 ? id.host : fmt::format("{}:{}", id.host, id.port);
  return fmt::format(
      "https://{}/oauth2/authorize?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&force_verify=true",
      host, credentials_.client_id, url_encode(redirect_uri, UrlEncoding::Unreserved),
      url_encode(scopes, UrlEncoding::Unreserved), state);
}

rt::Task<Result<tls::HttpsResponse>> TwitchOAuth::send(tls::HttpsHost host, tls::HttpsRequest request) const {
  // When endpoints_.tls is null, the system's certificate store is used.
  auto& context = endpoints_.tls ? *endpoints_.tls : tls::system_client_context();
  auto r = co_await tls::https_request(context, host, std::move(request));
  if (!r) co_return fail(tls::failure_text(r.error(), host));
  co_return std::move(*r);
}

rt::Task<Result<bool>> TwitchOAuth::validate_token(std::string access_token) const {
  tls::HttpsRequest request{.target = "/oauth2/validate"};
  request.headers.emplace_back("Authorization", "OAuth " + access_token);
  auto r = co_await send(endpoints_.identity, std::move(request));
  if (!r) co_return fail(r.error());
  if (r->ok()) co_return true;
  if (r->status == 401) co_return false;
  co_return fail(fmt::format("Token validation failed: HTTP {}", r->status));
}

rt::Task<Result<void>> TwitchOAuth::revoke_token(std::string access_token) const {
  tls::HeaderList form;
  form.emplace_back("client_id", credentials_.client_id);
  form.emplace_back("token", access_token);
  auto r = co_await send(endpoints_.identity, form_post("/oauth2/revoke", form));
  if (!r) co_return fail(r.error());
  // Both the token and the client secret count as secrets, so a message that echoes either one is
  // dropped.
  if (!r->ok()) co_return fail(refusal("Token revocation failed", *r, {access_token, credentials_.client_secret}));
  co_return Result<void>{};
}

rt::Task<Result<TwitchTokenResponse>> TwitchOAuth::token_request(tls::HeaderList form, std::string_view failure) const {
  auto r = co_await send(endpoints_.identity, form_post("/oauth2/token", form));
  if (!r) co_return fail(r.error());
  if (!r->ok()) {
    std::vector<std::string_view> secrets;
    // Every form value except grant_type counts as a secret, so the code, the refresh token, the
    // client id and the redirect address can never appear in an error.
    for (const auto& [name, value] : form)
      if (name != "grant_type") secrets.push_back(value);
    co_return fail(refusal(failure, *r, secrets));
  }
  co_return decode<TwitchTokenResponse>(*r);
}

rt::Task<Result<TwitchTokenResponse>> TwitchOAuth::exchange_code(std::string code, std::string redirect_uri) const {
  // exchange_code and refresh_access_token return token_request's task directly. The form is
  // passed by value, so the task keeps its own copy, but this TwitchOAuth must outlive the wait.
  return token_request({{"client_id", credentials_.client_id},
                        {"client_secret", credentials_.client_secret},
                        {"code", code},
                        {"grant_type", "authorization_code"},
                        {"redirect_uri", redirect_uri}},
                       "Token exchange failed");
}

rt::Task<Result<TwitchTokenResponse>> TwitchOAuth::refresh_access_token(std::string refresh_token) const {
  return token_request({{"client_id", credentials_.client_id},
                        {"client_secret", credentials_.client_secret},
                        {"refresh_token", refresh_token},
                        {"grant_type", "refresh_token"}},
                       "Token refresh failed");
}

rt::Task<Result<TwitchUser>> TwitchOAuth::get_user_info(std::string access_token) const {
  tls::HttpsRequest request{.target = "/helix/users"};
  request.headers.emplace_back("Authorization", "Bearer " + access_token);
  // Helix takes a Bearer token together with the client id, unlike the identity host's "OAuth"
  // header.
  request.headers.emplace_back("Client-Id", credentials_.client_id);
  auto r = co_await send(endpoints_.helix, std::move(request));
  if (!r) co_return fail(r.error());
  if (!r->ok()) co_return fail(refusal("Failed to get user info", *r, {access_token, credentials_.client_secret}));
  auto users = decode<TwitchUsersResponse>(*r);
  if (!users) co_return fail(users.error());
  // An empty user list is an error rather than an empty result.
  if (users->data.empty()) co_return fail("No user data returned");
  co_return std::move(users->data.front());
}

}  // namespace kelvane::twitch
