#pragma once
// TwitchOAuth: the application's credentials and the requests made with them to Twitch's identity and
// Helix hosts. Each command builds its own and drops it when it ends; nothing is cached.
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/https_request.h"
#include "common/result.h"
#include "common/runtime.h"
#include "shell_net/loopback_listener.h"
#include "twitch/oauth/credentials.h"
#include "twitch/oauth/records.h"

namespace kelvane {
class AppHandle;
}

namespace kelvane::twitch {

// Where Twitch is. The program always uses the defaults; tests register one in the state registry
// that points at a fake on the loopback address, with its test CA. Nothing the page sends can change
// it, so a token only ever goes to these hosts.
struct TwitchEndpoints {
  tls::HttpsHost identity{"id.twitch.tv", 443};
  tls::HttpsHost helix{"api.twitch.tv", 443};
  // Null: verified against the system's certificate store.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Where `.env` is looked for.
  std::filesystem::path env_dir = ".";
  std::vector<std::uint16_t> callback_ports = shell_net::kDefaultCallbackPorts;
  // An abandoned sign-in's listener stops after this.
  std::chrono::steady_clock::duration sign_in_timeout = std::chrono::minutes(10);

  // The registered endpoints, or the defaults.
  static TwitchEndpoints of(AppHandle& app);
};

class TwitchOAuth {
 public:
  // Reads the credentials anew (TwitchOAuth::new).
  static Result<TwitchOAuth> create(TwitchEndpoints endpoints = {});

  const std::string& client_id() const { return credentials_.client_id; }
  const TwitchEndpoints& endpoints() const { return endpoints_; }

  // https://<identity host>/oauth2/authorize?... for a sign-in that redirects to `redirect_uri`.
  std::string authorize_url(std::string_view redirect_uri, std::string_view scopes, std::string_view state) const;

  // True for a 2xx answer, false for 401; any other status is an error, so a server fault or a rate
  // limit never reads as a signed-out user.
  rt::Task<Result<bool>> validate_token(std::string access_token) const;
  rt::Task<Result<void>> revoke_token(std::string access_token) const;
  rt::Task<Result<TwitchTokenResponse>> exchange_code(std::string code, std::string redirect_uri) const;
  rt::Task<Result<TwitchTokenResponse>> refresh_access_token(std::string refresh_token) const;
  rt::Task<Result<TwitchUser>> get_user_info(std::string access_token) const;

 private:
  TwitchOAuth(TwitchCredentials credentials, TwitchEndpoints endpoints);
  rt::Task<Result<tls::HttpsResponse>> send(tls::HttpsHost host, tls::HttpsRequest request) const;
  rt::Task<Result<TwitchTokenResponse>> token_request(tls::HeaderList form, std::string_view failure) const;

  TwitchCredentials credentials_;
  TwitchEndpoints endpoints_;
};

}  // namespace kelvane::twitch
