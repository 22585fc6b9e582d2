// Verified HTTPS against a fake peer whose certificate comes from a test CA.
#include <gtest/gtest.h>

#include "common/https_request.h"
#include "common/runtime.h"
#include "common/tls_client.h"
#include "fakes/twitch/fake_twitch_server.h"
#include "support/stalled_lookup.h"

namespace kelvane::tls::test {
namespace {

using testing::FakeTwitchServer;
using http = boost::beast::http::verb;

// Sends one request through a fresh client context that trusts ca and waits for the result. A
// structured failure is turned into failure_text for that host, so tests compare plain strings.
// host defaults to the loopback address the fake listens on.
Result<HttpsResponse> send(FakeTwitchServer& fake, HttpsRequest request, std::string_view ca,
                           HttpsTimeouts timeouts = {}, std::string host = "127.0.0.1") {
  auto ctx = make_client_context(ca);
  EXPECT_TRUE(ctx.has_value());
  HttpsHost where{host, fake.port()};
  auto r = rt::block_on(https_request(**ctx, where, std::move(request), timeouts));
  if (!r) return fail(failure_text(r.error(), where));
  return std::move(*r);
}

// Known codes get their standard phrase after the number. Codes with no standard phrase, such as
// 470 or 599, get "<unknown status code>".
TEST(HttpsStatusText, NamesAStandardPhraseOrNone) {
  const std::pair<unsigned, const char*> cases[] = {
      {200, "200 OK"},       {302, "302 Found"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"},
      {470, "470 <unknown status code>"},          {444, "444 <unknown status code>"},
      {499, "499 <unknown status code>"},          {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// A 400 still returns a response, with ok() false. Response headers are found regardless of case,
// and an absent one gives nullopt. On the request side, a tab inside a header value passes and
// Host carries the port. The form body encodes space as +, & as %26 and = as %3D.
TEST(HttpsRequest, SendsHeadersAndFormBodyAndReturnsTheAnswer) {
  FakeTwitchServer fake;
  fake.reply("/oauth2/token",
             {.status = 400, .body = R"({"message":"bad"})", .headers = {{"Ratelimit-Reset", "1700000000"}}});
  auto r = send(fake,
                {.method = http::post,
                 .target = "/oauth2/token?x=1",
                 .headers = {{"Client-Id", "cid\tpart"}},
                 .content_type = "application/x-www-form-urlencoded",
                 .body = form_encode({{"code", "a b&c=d"}})},
                fake.ca_pem());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 400u);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->body, R"({"message":"bad"})");
  EXPECT_EQ(r->content_type, "application/json");
  EXPECT_EQ(r->header("ratelimit-reset"), "1700000000");
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_EQ(r->header("Retry-After"), std::nullopt);
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/oauth2/token?x=1");
  EXPECT_EQ(seen[0].headers["client-id"], "cid\tpart");
  EXPECT_EQ(seen[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headers["host"], "127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(seen[0].body, "code=a+b%26c%3Dd");
  // An address as host puts no server name in the TLS hello.
  EXPECT_EQ(seen[0].server_name, "");
}

// With until_close the body has no stated length, so the client reads until the peer closes.
TEST(HttpsRequest, ABodyThatRunsToTheEndOfTheConnectionIsRead) {
  FakeTwitchServer fake;
  fake.reply("/open-ended", {.body = "all of it", .until_close = true});
  auto r = send(fake, {.target = "/open-ended"}, fake.ca_pem());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "all of it");
}

TEST(HttpsRequest, NamesTheHostInTheHelloButNeverAnAddress) {
  FakeTwitchServer fake;
  for (std::string host : {"localhost", "127.0.0.1"}) {
    auto r = send(fake, {.target = "/oauth2/validate"}, fake.ca_pem(), {}, host);
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error();
    EXPECT_TRUE(r->ok());
  }
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].server_name, "localhost");
  EXPECT_EQ(seen[1].server_name, "");
}

TEST(HttpsRequest, PeersThatCannotBeVerifiedAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> cert_names;
    bool trust_ca;
  };
  const Case cases[] = {
      {"a CA the client does not trust", {"IP:127.0.0.1"}, false},
      {"a certificate for another host", {"DNS:id.twitch.tv", "IP:10.1.2.3"}, true},
  };
  for (const auto& c : cases) {
    FakeTwitchServer fake(c.cert_names);
    auto r = send(fake, {.target = "/oauth2/validate"}, c.trust_ca ? fake.ca_pem() : "");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().starts_with("TLS handshake with 127.0.0.1:")) << c.name << ": " << r.error();
    EXPECT_TRUE(fake.requests().empty()) << c.name;
  }
}

TEST(HttpsRequest, ControlCharactersInHeadersAreRefusedBeforeConnecting) {
  // CR, LF, NUL, 0x01 and DEL each make the value refused. The NUL value is built with an explicit
  // length of 3 because a string literal would end at the NUL.
  const std::string values[] = {"t\r\nX-Injected: 1", "t\n", "t\r", std::string("t\0x", 3), "t\x01", "t\x7f"};
  FakeTwitchServer fake;
  for (const auto& v : values) {
    auto r = send(fake, {.target = "/helix/users", .headers = {{"Authorization", "Bearer " + v}}}, fake.ca_pem());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Invalid value for header Authorization");
  }
  // A target containing CR LF is refused too. The check after it shows no request from the loop or
  // this call reached the fake.
  auto target = send(fake, {.target = "/helix/users\r\nX: y"}, fake.ca_pem());
  EXPECT_FALSE(target.has_value());
  EXPECT_TRUE(fake.requests().empty());
  // Tab, space and printable punctuation are accepted.
  EXPECT_TRUE(is_safe_header_value("OAuth abc\tdef ~!"));
}

TEST(HttpsRequest, FailuresOfTheExchangeHaveTheirTexts) {
  FakeTwitchServer fake;
  fake.reply("/slow", {.silent = true});
  // The silent route never answers, so the 300 ms whole-exchange limit ends the request.
  auto slow = send(fake, {.target = "/slow"}, fake.ca_pem(), {.whole = std::chrono::milliseconds(300)});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "request timed out");

  // One byte over kMaxResponseBody is enough to fail the read.
  fake.reply("/big", {.body = std::string(kMaxResponseBody + 1, 'a')});
  auto big = send(fake, {.target = "/big"}, fake.ca_pem());
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "Failed to read response: body too large");

  // The server in the block is destroyed at the block's end, so its port is no longer served and
  // the request fails at the Connect step.
  std::uint16_t closed_port;
  {
    FakeTwitchServer gone;
    closed_port = gone.port();
  }
  auto ctx = make_client_context(fake.ca_pem());
  HttpsHost gone_host{"127.0.0.1", closed_port};
  auto refused = rt::block_on(https_request(**ctx, gone_host, {.target = "/"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, HttpsStep::Connect);
  auto text = failure_text(refused.error(), gone_host);
  EXPECT_TRUE(text.starts_with("Failed to connect to 127.0.0.1:")) << text;
}

// Finding the host counts toward both limits: a look-up that never ends is cut off by either one.
TEST(HttpsRequest, AStalledNameLookUpEndsWithTheTimeOut) {
  kelvane::testing::StalledLookup stalled;
  struct Case {
    HttpsTimeouts limits;
    bool timed_out;  // the whole exchange's limit, not the connection's
    const char* text;
  };
  // A whole-exchange limit sets timed_out and gives the generic text. A connect limit gives the
  // resolve step's own text with timed_out false. Both stop at Resolve.
  const Case cases[] = {
      {{.whole = std::chrono::milliseconds(100)}, true, "request timed out"},
      {{.connect = std::chrono::milliseconds(100)}, false, "Failed to resolve stalled.invalid: timed out"},
  };
  auto ctx = make_client_context();
  ASSERT_TRUE(ctx.has_value());
  for (const auto& c : cases) {
    HttpsHost where{kelvane::testing::kStalledHost, 443};
    auto r = rt::block_on(https_request(**ctx, where, {.target = "/"}, c.limits));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().step, HttpsStep::Resolve) << c.text;
    EXPECT_EQ(r.error().timed_out, c.timed_out) << c.text;
    EXPECT_EQ(failure_text(r.error(), where), c.text);
  }
}

TEST(UrlEncoding, FormAndUnreservedKeepTheirOwnCharacters) {
  // Form encoding keeps letters, digits and *-._ and turns space into +. Everything else is
  // percent-encoded in upper-case hex, including ~ and each UTF-8 byte, and an empty pair still
  // gives =.
  EXPECT_EQ(form_encode({{"a", "AZaz09*-._"}, {"b", " ~+/:?&=%"}, {"c", "\xc3\xa9"}, {"", ""}}),
            "a=AZaz09*-._&b=+%7E%2B%2F%3A%3F%26%3D%25&c=%C3%A9&=");
  // Unreserved keeps ~ but encodes *, and uses %20 for space.
  EXPECT_EQ(url_encode("http://localhost:3000 a*~", UrlEncoding::Unreserved), "http%3A%2F%2Flocalhost%3A3000%20a%2A~");
  struct Case {
    const char* text;
    const char* form;
    const char* unreserved;
  };
  // Form decoding turns + into space, while Unreserved keeps it. Lower-case hex decodes, and a
  // lone %, a non-hex %zz and a cut-off %4 are kept as written.
  const Case decoded[] = {
      {"a%2Bb+c", "a+b c", "a+b+c"},
      {"%e2%82%ac%", "\xe2\x82\xac%", "\xe2\x82\xac%"},
      {"%zz%4", "%zz%4", "%zz%4"},
  };
  for (const auto& c : decoded) {
    EXPECT_EQ(url_decode(c.text, UrlEncoding::Form), c.form) << c.text;
    EXPECT_EQ(url_decode(c.text, UrlEncoding::Unreserved), c.unreserved) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::tls::test
