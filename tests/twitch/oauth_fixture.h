#pragma once
// The Twitch command fixture pointed at a fake identity and Helix host: the endpoints registered in the
// application name the fake and trust its test CA, and the credentials come from a `.env` of the
// test's own, in a folder of its own, with the process environment holding neither variable.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/tls_client.h"
#include "fakes/twitch/fake_twitch_server.h"
#include "twitch/oauth/twitch_oauth.h"
#include "twitch_fixture.h"

namespace kelvane::twitch::test {

class TwitchOAuthTest : public TwitchCommandsTest {
 protected:
  void SetUp() override {
    TwitchCommandsTest::SetUp();
    unsetenv("TWITCH_CLIENT_ID");
    unsetenv("TWITCH_CLIENT_SECRET");
    dir = std::filesystem::temp_directory_path() /
          ("kelvane-twitch-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_env("TWITCH_CLIENT_ID=cid\nTWITCH_CLIENT_SECRET=secret\n");
    auto tls = tls::make_client_context(fake.ca_pem());
    ASSERT_TRUE(tls) << tls.error();
    endpoints = std::make_shared<TwitchEndpoints>();
    endpoints->identity = {"127.0.0.1", fake.port()};
    endpoints->helix = {"localhost", fake.port()};
    endpoints->tls = *tls;
    endpoints->env_dir = dir;
    endpoints->callback_ports = {0};
    app.registry.manage(endpoints);
  }
  void TearDown() override {
    TwitchCommandsTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  void write_env(const std::string& text) const { std::ofstream(dir / ".env") << text; }

  kelvane::testing::FakeTwitchServer fake;
  std::filesystem::path dir;
  std::shared_ptr<TwitchEndpoints> endpoints;
};

}  // namespace kelvane::twitch::test
