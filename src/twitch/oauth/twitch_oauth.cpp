#include "twitch/oauth/twitch_oauth.h"

#include <fmt/format.h>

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
  auto record = rec::read_text_strict<T>(response.body);
  if (!record) return fail(fmt::format("error decoding response body: {}", record.error()));
  return record;
}

tls::HttpsRequest form_post(std::string target, const tls::HeaderList& form) {
  return {.method = verb::post,
          .target = std::move(target),
          .content_type = std::string(kFormType),
          .body = tls::form_encode(form)};
}

// Only UTF-8 is decoded; broken bytes become U+FFFD.
std::string body_text(const tls::HttpsResponse& response) { return utf8::lossy(response.body); }

}  // namespace

TwitchEndpoints TwitchEndpoints::of(AppHandle& app) {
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
  std::string host = id.port == 443 ? id.host : fmt::format("{}:{}", id.host, id.port);
  return fmt::format(
      "https://{}/oauth2/authorize?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&force_verify=true",
      host, credentials_.client_id, url_encode(redirect_uri, UrlEncoding::Unreserved),
      url_encode(scopes, UrlEncoding::Unreserved), state);
}

rt::Task<Result<tls::HttpsResponse>> TwitchOAuth::send(tls::HttpsHost host, tls::HttpsRequest request) const {
  auto& context = endpoints_.tls ? *endpoints_.tls : tls::system_client_context();
  co_return co_await tls::https_request(context, std::move(host), std::move(request));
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
  if (!r->ok()) co_return fail(fmt::format("Token revocation failed: {}", body_text(*r)));
  co_return Result<void>{};
}

rt::Task<Result<TwitchTokenResponse>> TwitchOAuth::token_request(tls::HeaderList form, std::string_view failure) const {
  auto r = co_await send(endpoints_.identity, form_post("/oauth2/token", form));
  if (!r) co_return fail(r.error());
  if (!r->ok()) co_return fail(fmt::format("{}: {}", failure, body_text(*r)));
  co_return decode<TwitchTokenResponse>(*r);
}

rt::Task<Result<TwitchTokenResponse>> TwitchOAuth::exchange_code(std::string code, std::string redirect_uri) const {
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
  request.headers.emplace_back("Client-Id", credentials_.client_id);
  auto r = co_await send(endpoints_.helix, std::move(request));
  if (!r) co_return fail(r.error());
  if (!r->ok()) co_return fail(fmt::format("Failed to get user info: {}", body_text(*r)));
  auto users = decode<TwitchUsersResponse>(*r);
  if (!users) co_return fail(users.error());
  if (users->data.empty()) co_return fail("No user data returned");
  co_return std::move(users->data.front());
}

}  // namespace kelvane::twitch
