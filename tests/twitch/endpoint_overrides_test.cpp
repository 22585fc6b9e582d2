// The start-up reader of the environment's Twitch addresses and extra CA.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "fakes/twitch/test_ca.h"
#include "support/log_capture.h"
#include "twitch/endpoint_overrides.h"

namespace kelvane::twitch {
namespace {

using EnvValues = std::map<std::string, std::string>;

// Hands read_endpoint_overrides a getter over the given map in place of the process environment,
// so each case sets only the variables it lists; a name missing from the map reads as unset.
TwitchOutsideEndpoints read_from(const EnvValues& env) {
  return read_endpoint_overrides([&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// With nothing set, every address keeps Twitch's own host on port 443, no TLS context is built and
// overridden stays false.
TEST(EndpointOverridesTest, NothingSetKeepsTwitchsOwnHosts) {
  auto got = read_from({});
  EXPECT_FALSE(got.overridden);
  EXPECT_EQ(got.oauth.identity.host, "id.twitch.tv");
  EXPECT_EQ(got.oauth.identity.port, 443);
  EXPECT_EQ(got.oauth.helix.host, "api.twitch.tv");
  EXPECT_EQ(got.oauth.tls, nullptr);
  EXPECT_EQ(got.eventsub.websocket_url, "wss://eventsub.wss.twitch.tv/ws");
  EXPECT_EQ(got.eventsub.helix_host, "api.twitch.tv");
  EXPECT_EQ(got.eventsub.helix_port, 443);
  EXPECT_TRUE(got.eventsub.extra_ca_pem.empty());
}

TEST(EndpointOverridesTest, WellFormedAddressesAreTakenAndOthersRefusedWithTheDefaultKept) {
  // Each case names the variables it sets and what all three addresses read as afterwards,
  // defaults included.
  struct Case {
    const char* name;
    EnvValues env;
    std::string identity;  // host:port after reading
    std::string helix;     // the same, for both the OAuth side and EventSub's Helix
    std::string websocket;
    bool overridden;
    const char* refused;  // the variable named by the error line, or "" for none
  };
  // The defaults, written as the host:port text that joined builds.
  const std::string id = "id.twitch.tv:443", api = "api.twitch.tv:443", ws = "wss://eventsub.wss.twitch.tv/ws";
  const Case cases[] = {
      {"all three",
       {{kIdentityUrlEnv, "https://127.0.0.1:4431"},
        {kHelixUrlEnv, "HTTPS://localhost:4432/"},
        {kEventSubUrlEnv, "wss://127.0.0.1:4433/ws"}},
       "127.0.0.1:4431", "localhost:4432", "wss://127.0.0.1:4433/ws", true, ""},
      {"the default port", {{kIdentityUrlEnv, "https://[::1]"}}, "::1:443", api, ws, true, ""},
      {"plain http", {{kIdentityUrlEnv, "http://127.0.0.1:4431"}}, id, api, ws, false, kIdentityUrlEnv},
      {"a path on a host address", {{kHelixUrlEnv, "https://127.0.0.1:4432/helix"}}, id, api, ws, false, kHelixUrlEnv},
      {"a query on a host address", {{kHelixUrlEnv, "https://127.0.0.1:4432?x=1"}}, id, api, ws, false, kHelixUrlEnv},
      {"a bad port", {{kIdentityUrlEnv, "https://127.0.0.1:99999"}}, id, api, ws, false, kIdentityUrlEnv},
      {"user information", {{kIdentityUrlEnv, "https://me@127.0.0.1"}}, id, api, ws, false, kIdentityUrlEnv},
      {"no host", {{kHelixUrlEnv, "https://"}}, id, api, ws, false, kHelixUrlEnv},
      {"plain ws", {{kEventSubUrlEnv, "ws://127.0.0.1:4433/ws"}}, id, api, ws, false, kEventSubUrlEnv},
      {"https for the WebSocket", {{kEventSubUrlEnv, "https://127.0.0.1:4433/ws"}}, id, api, ws, false,
       kEventSubUrlEnv},
      {"one refused, one taken",
       {{kIdentityUrlEnv, "ftp://x"}, {kEventSubUrlEnv, "wss://127.0.0.1:4433/ws"}},
       id, api, "wss://127.0.0.1:4433/ws", true, kIdentityUrlEnv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so each case's error lines are counted on their own.
    testing::LogCapture log;
    auto got = read_from(c.env);
    auto joined = [](const auto& host, auto port) { return fmt::format("{}:{}", host, port); };
    EXPECT_EQ(joined(got.oauth.identity.host, got.oauth.identity.port), c.identity);
    EXPECT_EQ(joined(got.oauth.helix.host, got.oauth.helix.port), c.helix);
    // One Helix variable must move both the OAuth side's Helix address and EventSub's Helix host
    // and port.
    EXPECT_EQ(joined(got.eventsub.helix_host, got.eventsub.helix_port), c.helix);
    EXPECT_EQ(got.eventsub.websocket_url, c.websocket);
    EXPECT_EQ(got.overridden, c.overridden);
    // A refused variable gives exactly one error line that names it and says the default is kept;
    // every other case must log no error.
    if (*c.refused) {
      ASSERT_EQ(log.err().size(), 1u);
      EXPECT_THAT(log.err()[0], ::testing::HasSubstr(fmt::format("Ignoring {}: ", c.refused)));
      EXPECT_THAT(log.err()[0], ::testing::HasSubstr("keeping the default"));
    } else {
      EXPECT_TRUE(log.err().empty());
    }
  }
}

// Gives each case a folder of its own under the temporary directory, named from the run's random
// seed XOR the process id, and removes it with its contents when the case ends.
class EndpointOverridesCaTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() /
             fmt::format("endpoint-overrides-{}", ::testing::UnitTest::GetInstance()->random_seed() ^ ::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  ~EndpointOverridesCaTest() override { std::filesystem::remove_all(dir_); }
};

// One readable PEM sets overridden, gives the OAuth side a TLS context and hands EventSub the same
// PEM text unchanged.
TEST_F(EndpointOverridesCaTest, AReadablePemIsTrustedBesideTheSystemStoreAndAnythingElseIsRefused) {
  testing::TestCa ca;
  {
    testing::LogCapture log;
    auto got = read_from({{kExtraCaFileEnv, write("ca.pem", ca.pem())}});
    EXPECT_TRUE(got.overridden);
    EXPECT_NE(got.oauth.tls, nullptr);
    EXPECT_EQ(got.eventsub.extra_ca_pem, ca.pem());
    EXPECT_TRUE(log.err().empty());
  }
  struct Case {
    const char* name;
    std::string path;
  };
  // A missing file, an empty one and one whose armour wraps no base64 each keep every default and
  // log one error naming kExtraCaFileEnv.
  const Case refused[] = {
      {"a missing file", (dir_ / "absent.pem").string()},
      {"an empty file", write("empty.pem", "")},
      {"not a certificate", write("junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto got = read_from({{kExtraCaFileEnv, c.path}});
    EXPECT_FALSE(got.overridden);
    EXPECT_EQ(got.oauth.tls, nullptr);
    EXPECT_TRUE(got.eventsub.extra_ca_pem.empty());
    ASSERT_EQ(log.err().size(), 1u);
    EXPECT_THAT(log.err()[0], ::testing::HasSubstr(fmt::format("Ignoring {}: ", kExtraCaFileEnv)));
  }
}

}  // namespace
}  // namespace kelvane::twitch
