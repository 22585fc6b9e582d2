// Twitch's identity and Helix answers: the token, validation and user bodies as the sign-in reads them,
// strictly (the same reader, TwitchOAuth's decode), and what a refused answer's body gives the page.
#include <string>

#include "../driver.h"
#include "common/strict_record.h"
#include "twitch/oauth/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  using namespace kelvane::twitch;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto token = rec::read_text_strict<TwitchTokenResponse>(text);
  fuzz::note(token ? "token" : token.error().substr(0, 40));
  auto users = rec::read_text_strict<TwitchUsersResponse>(text);
  fuzz::note(users ? "users" : users.error().substr(0, 40));
  auto user = rec::read_text_strict<TwitchUser>(text);
  fuzz::note(user ? "user" : user.error().substr(0, 40));
  try {
    if (token) (void)rec::write(*token).dump();
    if (users) (void)rec::write(*users).dump();
    if (user) (void)rec::write(*user).dump();
  } catch (const std::exception& e) {
    fuzz::fault(std::string("an answer that was read cannot be written for the page: ") + e.what());
  }
  // A refusal's own "message" and a subscription's first data id are read leniently.
  auto parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    if (auto m = parsed.find("message"); m != parsed.end() && m->is_string()) fuzz::note("message");
    if (auto d = parsed.find("data"); d != parsed.end() && d->is_array() && !d->empty() && d->front().is_object())
      fuzz::note("data");
  }
  return 0;
}
