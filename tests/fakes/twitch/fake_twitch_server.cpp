/*
 * Wraps HttpsFake with a certificate from its own TestCa and answers each request by its path,
 * using a table the test may change. answer stores every request, then looks up the reply under
 * mutex_. Paths not in the table get a plain-text 404.
 */
#include "fakes/twitch/fake_twitch_server.h"

#include <fmt/format.h>

namespace kelvane::testing {

// Four paths are prefilled so token, validate, revoke and user lookups succeed without setup;
// reply() replaces any of them.
FakeTwitchServer::FakeTwitchServer(std::vector<std::string> names)
    : replies_{{"/oauth2/token", {200, token_json()}},
               {"/oauth2/validate",
                {200, R"({"client_id":"cid","login":"streamer","scopes":[],"user_id":"1","expires_in":3600})"}},
               {"/oauth2/revoke", {200, ""}},
               {"/helix/users", {200, users_json()}}},
      server_([this, names](boost::asio::ssl::context& tls) { ca_.issue(tls, names); },
              [this](Request request) { return answer(std::move(request)); }) {}

void FakeTwitchServer::reply(const std::string& path, Reply reply) {
  std::lock_guard lk(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<FakeTwitchServer::Request> FakeTwitchServer::requests() const {
  std::lock_guard lk(mutex_);
  return requests_;
}

HttpsFake::Reply FakeTwitchServer::answer(Request request) {
  // The query is cut off: "/helix/users?id=1" looks up "/helix/users". With no '?', find gives
  // npos and the whole target is kept.
  std::string path = request.target.substr(0, request.target.find('?'));
  std::lock_guard lk(mutex_);
  // Recorded before the lookup, so requests answered with 404 are kept too.
  requests_.push_back(std::move(request));
  auto it = replies_.find(path);
  if (it == replies_.end()) return {.status = 404, .body = "not found", .content_type = "text/plain"};
  const auto& r = it->second;
  return {.status = r.status,
          .body = r.body,
          .content_type = r.content_type,
          .headers = r.headers,
          .silent = r.silent,
          .until_close = r.until_close};
}

std::string FakeTwitchServer::token_json(std::string_view access_token, std::string_view refresh_token) {
  return fmt::format(R"({{"access_token":"{}","expires_in":14400,"refresh_token":"{}","scope":["bits:read","user:read:chat"],"token_type":"bearer"}})",
                     access_token, refresh_token);
}

std::string FakeTwitchServer::users_json() {
  return R"({"data":[{"id":"141981764","login":"twitchdev","display_name":"TwitchDev","type":"","broadcaster_type":"partner","description":"","profile_image_url":"https://example.test/p.png","offline_image_url":"","view_count":0,"email":"dev@example.test","created_at":"2016-12-14T20:32:28Z"}]})";
}

}  // namespace kelvane::testing
