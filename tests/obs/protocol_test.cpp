/*
 * Checks the OBS protocol helpers on their own, with no connection or server involved: base64 and
 * SHA-256 against fixed vectors, the password-challenge answer built from them, the mapping of
 * request status codes to names, semantic-version parsing with its plain and debug renderings, and
 * the display and debug texts of every client error kind. Each test builds its inputs in place and
 * compares exact strings, so any change to a wording or a rendering fails here first.
 */
#include <gtest/gtest.h>

#include "obs/client_error.h"
#include "obs/protocol.h"

namespace kelvane::obs {
namespace {

TEST(ObsProtocol, Base64AndSha256MatchKnownVectors) {
  // The empty input and the one-, two- and three-byte inputs cover every padding case: one byte
  // leaves two padding characters, two bytes leave one, three leave none.
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // The digest goes straight into base64_encode, so the expected 44-character text can only match
  // if sha256 returns the 32 raw digest bytes rather than hex text.
  EXPECT_EQ(base64_encode(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(ObsProtocol, AuthStringIsTwoRoundsOfSha256AndBase64) {
  std::string secret = base64_encode(sha256("supersecretpassword" + std::string("salt")));
  // The expected answer is rebuilt by hand: the secret is base64 of SHA-256 over password followed
  // by salt, and the answer is base64 of SHA-256 over that secret followed by the challenge.
  EXPECT_EQ(auth_string("supersecretpassword", "salt", "challenge"), base64_encode(sha256(secret + "challenge")));
  // Two passwords that differ must give different answers for the same salt and challenge, so the
  // password really reaches the result.
  EXPECT_NE(auth_string("a", "salt", "challenge"), auth_string("b", "salt", "challenge"));
}

TEST(ObsProtocol, RequestStatusNames) {
  EXPECT_EQ(request_status_name(100), "Success");
  EXPECT_EQ(request_status_name(204), "UnknownRequestType");
  EXPECT_EQ(request_status_name(600), "ResourceNotFound");
  EXPECT_EQ(request_status_name(703), "CannotAct");
  // A code with no known name maps to "Unknown" instead of failing, so callers can always print a
  // name.
  EXPECT_EQ(request_status_name(12345), "Unknown");
}

TEST(ObsProtocol, VersionForms) {
  // Each case pairs an input with its plain rendering, which gives back the input text, and its
  // debug rendering, which names major, minor and patch and adds pre and build only when the
  // version has them.
  struct Case {
    const char* text;
    const char* plain;
    const char* debug;
  };
  for (const auto& c : std::vector<Case>{
           {"31.0.2", "31.0.2", "Version { major: 31, minor: 0, patch: 2 }"},
           {"5.5.6", "5.5.6", "Version { major: 5, minor: 5, patch: 6 }"},
           {"30.0.0-beta1+abc.1", "30.0.0-beta1+abc.1",
            "Version { major: 30, minor: 0, patch: 0, pre: Prerelease(\"beta1\"), build: BuildMetadata(\"abc.1\") }"},
           {"5.1.0+deb", "5.1.0+deb", "Version { major: 5, minor: 1, patch: 0, build: BuildMetadata(\"deb\") }"},
       }) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(plain_form(*v), c.plain);
    EXPECT_EQ(debug_form(*v), c.debug);
  }
  // Fewer than three numeric parts, a non-numeric part, an empty pre-release after the dash and
  // trailing whitespace all make parse_semver return an empty result.
  for (const char* bad : {"", "29", "29.0", "29.0.x", "29.0.2-", "29.0.2 "}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(ObsClientError, DisplayAndDebugTexts) {
  using K = OBSClientError::Kind;
  struct Case {
    K kind;
    const char* display;
    const char* debug;
  };
  for (const auto& c : std::vector<Case>{
           {K::Connection, "Connection error: x \"y\"", "Connection(\"x \\\"y\\\"\")"},
           {K::Authentication, "Authentication error: x \"y\"", "Authentication(\"x \\\"y\\\"\")"},
           {K::Request, "Request error: x \"y\"", "Request(\"x \\\"y\\\"\")"},
           {K::SceneNotFound, "Scene not found: x \"y\"", "SceneNotFound(\"x \\\"y\\\"\")"},
           {K::SourceNotFound, "Source not found: x \"y\"", "SourceNotFound(\"x \\\"y\\\"\")"},
           {K::FilterNotFound, "Filter not found: x \"y\"", "FilterNotFound(\"x \\\"y\\\"\")"},
           {K::NotConnected, "Not connected to OBS", "NotConnected"},
           {K::OBSNotAvailable, "OBS is not running or WebSocket plugin is not enabled", "OBSNotAvailable"},
       }) {
    // Only NotConnected and OBSNotAvailable carry no message, so they get an empty one. Every
    // other kind gets a message with a space and quotes, which the debug form must escape while
    // the display form keeps as written.
    OBSClientError e{c.kind, c.kind == K::NotConnected || c.kind == K::OBSNotAvailable ? "" : "x \"y\""};
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(e.debug(), c.debug);
  }
}

}  // namespace
}  // namespace kelvane::obs
