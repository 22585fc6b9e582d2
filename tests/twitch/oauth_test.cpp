// Credentials, Twitch's records, and the token and user commands against a fake Twitch.
#include <gmock/gmock.h>

#include <cstdlib>

#include "common/strict_record.h"
#include "oauth_fixture.h"
#include "twitch/oauth/credentials.h"
#include "twitch/oauth/records.h"

namespace kelvane::twitch::test {
namespace {

using ::testing::HasSubstr;

// These are compared with read's output, which adds the "error: " prefix. kNoId is also the answer
// when both variables are absent, so the id is checked before the secret.
const std::string kNoId = "error: TWITCH_CLIENT_ID not found in environment variables or compile-time constants";
const std::string kNoSecret = "error: TWITCH_CLIENT_SECRET not found in environment variables or compile-time constants";

// Each case starts from the fixture's empty environment plus at most its own .env, then runs
// validate_twitch_token. Whether the fake was reached shows whether credentials were accepted.
TEST_F(TwitchOAuthTest, CredentialsComeFromTheEnvironmentOrTheWorkingFoldersEnvFile) {
  struct Case {
    const char* name;
    std::optional<std::string> env_file;
    std::optional<std::string> env_id, env_secret;
    // true when the fake was reached and accepted the token, otherwise the exact read form of the
    // error.
    Json expected;  // the validation answer or the error
    // An empty string means no warning line is expected on stderr.
    const char* warning;  // the start of the warning line, or "" for none
  };
  // The first case has to load despite a comment line, an export prefix, spaces around '=', quoted
  // values and a trailing comment. In the broken file, one malformed line rejects the whole file,
  // so the valid lines before it are dropped too. An empty id still counts as present, and a
  // missing file only warns.
  const Case cases[] = {
      {"file only", "# app\nexport TWITCH_CLIENT_ID = \"cid\"\nTWITCH_CLIENT_SECRET='s#1' # note\nOTHER=1\n",
       std::nullopt, std::nullopt, true, ""},
      {"environment wins over the file", "TWITCH_CLIENT_ID=file-id\nTWITCH_CLIENT_SECRET=s\n", "cid", std::nullopt, true,
       ""},
      {"environment only, no file", std::nullopt, "cid", "s", true, "path not found"},
      {"an empty value counts", "TWITCH_CLIENT_ID=\nTWITCH_CLIENT_SECRET=s\n", std::nullopt, std::nullopt, true, ""},
      {"neither", std::nullopt, std::nullopt, std::nullopt, kNoId, "path not found"},
      {"neither, secret alone", "TWITCH_CLIENT_SECRET=s\n", std::nullopt, std::nullopt, kNoId, ""},
      {"no secret", "TWITCH_CLIENT_ID=cid\n", std::nullopt, std::nullopt, kNoSecret, ""},
      {"a broken file", "TWITCH_CLIENT_ID=cid\nTWITCH_CLIENT_SECRET=topsecret\nnot a pair topsecret\n", std::nullopt,
       std::nullopt, kNoId, "line 3: expected NAME=VALUE"},
  };
  for (const auto& c : cases) {
    // Removed every time, because write_env runs only when the case has a file; the previous
    // case's file would otherwise be read.
    std::filesystem::remove(dir / ".env");
    if (c.env_file) write_env(*c.env_file);
    if (c.env_id) setenv("TWITCH_CLIENT_ID", c.env_id->c_str(), 1);
    if (c.env_secret) setenv("TWITCH_CLIENT_SECRET", c.env_secret->c_str(), 1);
    // A fresh capture per case, so lines from earlier cases never reach these checks.
    kelvane::testing::LogCapture lines;
    // Any request after this count means credentials loaded and the command went out to the fake.
    auto before = fake.requests().size();
    EXPECT_EQ(read(app.invoke("validate_twitch_token", {{"accessToken", "t"}})), c.expected) << c.name;
    bool reached = fake.requests().size() > before;
    // A request goes out exactly when credentials load: every failing case stops before any
    // traffic.
    EXPECT_EQ(reached, c.expected == Json(true)) << c.name;
    if (reached) {
      // Validation sends the token as "OAuth <token>", not as Bearer.
      EXPECT_EQ(fake.requests().back().headers["authorization"], "OAuth t") << c.name;
    }
    std::string warning = std::string("[TwitchOAuth] Warning: Could not load .env file: ") + c.warning;
    // *c.warning is false only for "", so cases without a warning need stderr to be empty.
    if (*c.warning)
      EXPECT_EQ(lines.err(), std::vector{warning}) << c.name;
    else
      EXPECT_TRUE(lines.err().empty()) << c.name;
    // The success line appears only when both values were found.
    EXPECT_EQ(lines.contains("[TwitchOAuth] Successfully loaded Twitch credentials"), c.expected == Json(true));
    // The broken file's secret and its malformed line both hold "topsecret". The parse warning
    // names the line number but never echoes the text.
    EXPECT_FALSE(lines.contains("topsecret")) << c.name;
    // The file's values never reach the process environment.
    if (!c.env_id) {
      // Values read from the file stay with the loader: when the case sets no id, getenv still
      // returns null after loading.
      EXPECT_EQ(std::getenv("TWITCH_CLIENT_ID"), nullptr) << c.name;
    }
    // Both are cleared so the next case starts with neither variable set, as SetUp left it.
    unsetenv("TWITCH_CLIENT_ID");
    unsetenv("TWITCH_CLIENT_SECRET");
  }
}

// load_twitch_credentials reads only the folder it is given. The valid file sits in dir, one level
// above child, so loading from child reports the id missing.
TEST_F(TwitchOAuthTest, AnEnvFileInAParentFolderIsNotRead) {
  std::filesystem::remove(dir / ".env");
  auto child = dir / "child";
  std::filesystem::create_directories(child);
  write_env("TWITCH_CLIENT_ID=cid\nTWITCH_CLIENT_SECRET=s\n");
  auto credentials = load_twitch_credentials(child);
  ASSERT_FALSE(credentials);
  // The loader's error has no "error: " prefix, since that comes from read, so the prefix is added
  // before comparing with kNoId.
  EXPECT_EQ("error: " + credentials.error(), kNoId);
}

// Each text is read strictly and then either written back or its error kept, and the result only
// has to contain the expected text. Unknown fields are dropped, a missing refresh_token or email
// is written as null, and input field order does not matter. Negative, fractional and duplicate
// values, short arrays and trailing text are rejected.
TEST(TwitchRecords, ReadByTheRecordRules) {
  struct Case {
    const char* text;
    std::string expected;  // the record written again, or the error
  };
  // The array case is read by position in field order: access_token, refresh_token, expires_in,
  // token_type, scope. A four-element array gives the length error.
  const Case token_cases[] = {
      {R"({"access_token":"a","expires_in":5,"token_type":"bearer","scope":["x"],"extra":1})",
       R"({"access_token":"a","refresh_token":null,"expires_in":5,"token_type":"bearer","scope":["x"]})"},
      {R"({"scope":[],"token_type":"t","refresh_token":null,"expires_in":0,"access_token":"a"})",
       R"({"access_token":"a","refresh_token":null,"expires_in":0,"token_type":"t","scope":[]})"},
      {R"(["a","r",1,"t",["s"]])", R"({"access_token":"a","refresh_token":"r","expires_in":1,"token_type":"t","scope":["s"]})"},
      {R"({"access_token":"a","expires_in":5,"token_type":"bearer"})", "missing field `scope`"},
      {R"({"access_token":"a","expires_in":-1,"token_type":"t","scope":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"access_token":"a","expires_in":1.5,"token_type":"t","scope":[]})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"access_token":"a","access_token":"b","expires_in":1,"token_type":"t","scope":[]})", "duplicate field `access_token`"},
      {R"(["a","r",1,"t"])", "invalid length 4, expected struct TwitchTokenResponse with 5 elements"},
      {R"({"access_token":"a","expires_in":1,"token_type":"t","scope":[]} x)", "syntax error"},
  };
  for (const auto& c : token_cases) {
    auto r = rec::read_text_strict<TwitchTokenResponse>(c.text);
    // Success and failure land in one string, so each case needs only one substring check. The
    // written form also shows field order and nulls.
    std::string got = r ? rec::write(*r).dump() : r.error();
    EXPECT_THAT(got, HasSubstr(c.expected)) << c.text;
  }
  // An empty data array is a valid record; turning it into an error is left to
  // get_twitch_user_info.
  const Case user_cases[] = {
      {R"({"data":[{"id":"1","login":"l","display_name":"D","profile_image_url":"p","x":2}]})",
       R"({"data":[{"id":"1","login":"l","display_name":"D","profile_image_url":"p","email":null}]})"},
      {R"({"data":[]})", R"({"data":[]})"},
      {R"({"data":[{"id":"1","login":"l","display_name":"D"}]})", "missing field `profile_image_url`"},
      {R"([])", "invalid length 0, expected struct TwitchUsersResponse with 1 element"},
      {R"("users")", "invalid type: string \"users\", expected struct TwitchUsersResponse"},
  };
  for (const auto& c : user_cases) {
    auto r = rec::read_text_strict<TwitchUsersResponse>(c.text);
    std::string got = r ? rec::write(*r).dump() : r.error();
    EXPECT_THAT(got, HasSubstr(c.expected)) << c.text;
  }
}

// 200 answers true, and 401 answers false, meaning the token is invalid. Any other status is an
// error naming it, so a rate limit or outage is not mistaken for a bad token.
TEST_F(TwitchOAuthTest, ValidationTellsAnInvalidTokenFromAFailure) {
  struct Case {
    unsigned status;
    Json expected;
  };
  const Case cases[] = {
      {200, true},
      {401, false},
      {429, "error: Token validation failed: HTTP 429"},
      {503, "error: Token validation failed: HTTP 503"},
  };
  for (const auto& c : cases) {
    // The body is the same "{}" every time, so only the status decides the answer.
    fake.reply("/oauth2/validate", {.status = c.status, .body = "{}"});
    EXPECT_EQ(read(app.invoke("validate_twitch_token", {{"accessToken", "tok"}})), c.expected) << c.status;
  }
  // Every iteration sends the same request, so the last one stands for all of them.
  auto seen = fake.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/oauth2/validate");
  EXPECT_EQ(seen.headers["authorization"], "OAuth tok");
  // Validation carries only the authorization header, with no client-id.
  EXPECT_EQ(seen.headers.count("client-id"), 0u);
}

// The token is form-encoded, with space becoming '+' and '&' becoming %26, so "a b&c" cannot split
// into a second field. client_id comes from the .env written in SetUp, and success answers null.
TEST_F(TwitchOAuthTest, LogoutRevokesTheTokenWithTheClientId) {
  EXPECT_EQ(read(app.invoke("logout_twitch", {{"accessToken", "a b&c"}})), Json(nullptr));
  auto seen = fake.requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/oauth2/revoke");
  EXPECT_EQ(seen.headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, "client_id=cid&token=a+b%26c");

  // A refusal with a JSON message is reported as the status, its reason phrase and the message.
  fake.reply("/oauth2/revoke", {.status = 400, .body = R"({"status":400,"message":"Invalid token"})"});
  EXPECT_EQ(read(app.invoke("logout_twitch", {{"accessToken", "at-51d0"}})),
            Json("error: Token revocation failed: 400 Bad Request: Invalid token"));
}

// The reply is read as a record and written back as text: the extra "x" is dropped and
// refresh_token becomes null. The command answers that text as a JSON string.
TEST_F(TwitchOAuthTest, TokenCommandsPostTheirFormAndAnswerTheRecordAsText) {
  fake.reply("/oauth2/token", {.body = R"({"access_token":"at","expires_in":10,"token_type":"bearer","scope":["a"],"x":1})"});
  EXPECT_EQ(read(app.invoke("exchange_twitch_token", {{"code", "c d=e"}, {"redirectUri", "http://localhost:3000"}})),
            Json(R"({"access_token":"at","refresh_token":null,"expires_in":10,"token_type":"bearer","scope":["a"]})"));
  auto exchange = fake.requests().back();
  EXPECT_EQ(exchange.target, "/oauth2/token");
  // Fields go in a fixed order: client_id, client_secret, code, grant_type, redirect_uri. In the
  // code, '=' becomes %3D; in the URI, ':' becomes %3A and '/' becomes %2F.
  EXPECT_EQ(exchange.body,
            "client_id=cid&client_secret=secret&code=c+d%3De&grant_type=authorization_code&redirect_uri=http%3A%2F%"
            "2Flocalhost%3A3000");

  // The expected text echoes what token_json builds around the given tokens, including expires_in
  // 14400 and two scopes.
  fake.reply("/oauth2/token", {.body = kelvane::testing::FakeTwitchServer::token_json("at2", "rt2")});
  EXPECT_EQ(read(app.invoke("refresh_twitch_token", {{"refreshToken", "rt1"}})),
            Json(R"({"access_token":"at2","refresh_token":"rt2","expires_in":14400,"token_type":"bearer","scope":["bits:read","user:read:chat"]})"));
  // Refresh uses a different order from the exchange: refresh_token comes before grant_type.
  EXPECT_EQ(fake.requests().back().body, "client_id=cid&client_secret=secret&refresh_token=rt1&grant_type=refresh_token");

  struct Failure {
    const char* command;
    Json args;
    kelvane::testing::FakeTwitchServer::Reply reply;
    std::string expected;
  };
  // A refusal names its status and at most Twitch's short message: never the body, which may hold tokens.
  const Json refresh = {{"refreshToken", "rt-9f3"}};
  // Some bodies add nothing: one that isn't UTF-8 or JSON, one with no message, one whose message
  // contains the refresh token sent or the secret, and a 201-character message. A body holding
  // tokens still gives its message. A 302 counts as a failure, status 599 gets "<unknown status
  // code>", and a newline in the message comes out escaped. A 200 missing expires_in is a decode
  // error.
  const Failure failures[] = {
      {"exchange_twitch_token", {{"code", "c"}, {"redirectUri", "r"}}, {.status = 400, .body = "bad \xff code"},
       "error: Token exchange failed: 400 Bad Request"},
      {"exchange_twitch_token", {{"code", "code-8e1f"}, {"redirectUri", "http://localhost:3000"}},
       {.status = 400, .body = R"({"status":400,"message":"Invalid authorization code"})"},
       "error: Token exchange failed: 400 Bad Request: Invalid authorization code"},
      {"refresh_twitch_token", refresh, {.status = 401, .body = ""}, "error: Token refresh failed: 401 Unauthorized"},
      {"refresh_twitch_token", refresh, {.status = 302, .body = ""}, "error: Token refresh failed: 302 Found"},
      {"refresh_twitch_token", refresh,
       {.status = 500, .body = R"({"access_token":"leaked-at","refresh_token":"leaked-rt","message":"oops"})"},
       "error: Token refresh failed: 500 Internal Server Error: oops"},
      {"refresh_twitch_token", refresh, {.status = 500, .body = R"({"access_token":"leaked-at","refresh_token":"rt"})"},
       "error: Token refresh failed: 500 Internal Server Error"},
      {"refresh_twitch_token", refresh, {.status = 400, .body = R"({"message":"unknown token rt-9f3"})"},
       "error: Token refresh failed: 400 Bad Request"},
      {"refresh_twitch_token", refresh, {.status = 400, .body = R"({"message":"client secret mismatch: secret"})"},
       "error: Token refresh failed: 400 Bad Request"},
      {"refresh_twitch_token", refresh, {.status = 400, .body = Json{{"message", std::string(201, 'x')}}.dump()},
       "error: Token refresh failed: 400 Bad Request"},
      {"refresh_twitch_token", refresh, {.status = 599, .body = R"({"message":"line\nbreak"})"},
       "error: Token refresh failed: 599 <unknown status code>: line\\nbreak"},
      {"refresh_twitch_token", refresh, {.body = R"({"access_token":"a"})"},
       "error: error decoding response body: missing field `expires_in`"},
  };
  // The reply is set before each call, so each command meets only its own case's reply.
  for (const auto& f : failures) {
    fake.reply("/oauth2/token", f.reply);
    EXPECT_EQ(read(app.invoke(f.command, f.args)), Json(f.expected)) << f.reply.body;
  }
  // Neither the earlier refresh token nor the client secret reaches the logs on any of these
  // paths.
  EXPECT_FALSE(logs.contains("rt1"));
  EXPECT_FALSE(logs.contains("secret"));
}

// The reply holds two users; only the first is answered, with email null because it has none.
TEST_F(TwitchOAuthTest, UserInfoAsksHelixWithTheTokenAndClientId) {
  fake.reply("/helix/users",
             {.body = R"({"data":[{"id":"1","login":"a","display_name":"A","profile_image_url":"p"},{"id":"2","login":"b","display_name":"B","profile_image_url":"q","email":"e"}]})"});
  EXPECT_EQ(read(app.invoke("get_twitch_user_info", {{"accessToken", "tok"}})),
            Json(R"({"id":"1","login":"a","display_name":"A","profile_image_url":"p","email":null})"));
  auto seen = fake.requests().back();
  EXPECT_EQ(seen.target, "/helix/users");
  // Helix takes a Bearer token plus client-id, unlike validation's OAuth prefix and no client-id.
  EXPECT_EQ(seen.headers["authorization"], "Bearer tok");
  EXPECT_EQ(seen.headers["client-id"], "cid");
  EXPECT_EQ(seen.server_name, "localhost");

  fake.reply("/helix/users", {.body = R"({"data":[]})"});
  // The empty data array reads as a record, but the command turns it into this error.
  EXPECT_EQ(read(app.invoke("get_twitch_user_info", {{"accessToken", "tok"}})), Json("error: No user data returned"));
  fake.reply("/helix/users", {.status = 401, .body = "nope"});
  EXPECT_EQ(read(app.invoke("get_twitch_user_info", {{"accessToken", "tok"}})),
            Json("error: Failed to get user info: 401 Unauthorized"));
  // User info failures never add Twitch's message: a JSON body gives the same text as "nope".
  fake.reply("/helix/users", {.status = 401, .body = R"({"error":"Unauthorized","status":401,"message":"bad tok"})"});
  EXPECT_EQ(read(app.invoke("get_twitch_user_info", {{"accessToken", "tok"}})),
            Json("error: Failed to get user info: 401 Unauthorized"));
}

// CR LF in the token would start a second header line. Both commands reject it with the header
// error before connecting, so the fake's request count does not change.
TEST_F(TwitchOAuthTest, ATokenThatWouldInjectAHeaderIsNeverSent) {
  auto before = fake.requests().size();
  for (const char* command : {"get_twitch_user_info", "validate_twitch_token"})
    EXPECT_EQ(read(app.invoke(command, {{"accessToken", "tok\r\nX-Evil: 1"}})),
              Json("error: Invalid value for header Authorization"))
        << command;
  EXPECT_EQ(fake.requests().size(), before);
}

// Every command, start_twitch_auth included, fails with kNoId once the .env is gone. With only an
// id present, user info still reports the secret missing, even though it sends only the id. No
// request reaches the fake in any of these calls.
TEST_F(TwitchOAuthTest, WithoutCredentialsNoRequestLeaves) {
  std::filesystem::remove(dir / ".env");
  const std::pair<const char*, Json> calls[] = {
      {"validate_twitch_token", {{"accessToken", "t"}}},
      {"logout_twitch", {{"accessToken", "t"}}},
      {"exchange_twitch_token", {{"code", "c"}, {"redirectUri", "r"}}},
      {"refresh_twitch_token", {{"refreshToken", "r"}}},
      {"get_twitch_user_info", {{"accessToken", "t"}}},
      {"start_twitch_auth", Json::object()},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(read(app.invoke(command, args)), Json(kNoId)) << command;
  write_env("TWITCH_CLIENT_ID=cid\n");
  EXPECT_EQ(read(app.invoke("get_twitch_user_info", {{"accessToken", "t"}})), Json(kNoSecret));
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kelvane::twitch::test
