/*
 * Tests a credential store that keeps secrets by key. The shared round_trip helper checks absence,
 * save, overwrite and remove on any backend. The tests run it on the in-memory store and on a
 * Secret Service store backed by a test daemon, which is skipped when no daemon can start. They
 * also check that the KELVANE_CREDENTIALS setting picks the backend and that bad keys are refused
 * without logging.
 */
#include "platform/credentials/credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/env_scope.h"
#include "support/log_capture.h"
#include "support/secret_service.h"

using namespace kelvane;
using namespace kelvane::platform;

namespace {

using kelvane::testing::EnvScope;

// It starts with a remove so a value left by an earlier run cannot fail the first check. load
// answers with a result that holds an optional: success with nullopt means the key is absent, and
// failure is kept for errors.
void round_trip(CredentialStore& store, const std::string& key) {
  // The value carries bytes outside ASCII, so a backend must store bytes as given.
  const std::string secret = "s3cr3t-\xE2\x9C\x93-value";
  ASSERT_TRUE(store.remove(key));
  auto nothing = store.load(key);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, std::nullopt);
  ASSERT_TRUE(store.save(key, secret));
  EXPECT_EQ(store.load(key).value(), secret);
  ASSERT_TRUE(store.save(key, "replaced"));
  EXPECT_EQ(store.load(key).value(), "replaced");
  ASSERT_TRUE(store.remove(key));
  EXPECT_EQ(store.load(key).value(), std::nullopt);
  // Removing what is not there is no error.
  EXPECT_TRUE(store.remove(key));
}

TEST(CredentialStore, MemoryRoundTripAndKeyChecks) {
  auto store = make_memory_credential_store();
  kelvane::testing::LogCapture logs;
  round_trip(*store, "obs_websocket_password");
  ASSERT_TRUE(store->save("twitch_access_token", "a"));
  ASSERT_TRUE(store->save("twitch_refresh_token", "b"));
  EXPECT_EQ(store->load("twitch_access_token").value(), "a");
  EXPECT_EQ(store->load("twitch_refresh_token").value(), "b");
  // The refused keys are: empty, containing a blank, ending in a newline, 129 characters long, and
  // containing non-ASCII bytes. save, load and remove must each refuse every one.
  for (std::string bad : {std::string(""), std::string("a b"), std::string("key\n"), std::string(129, 'k'),
                          std::string("k\xC3\xA9y")}) {
    EXPECT_FALSE(store->save(bad, "x")) << bad;
    EXPECT_FALSE(store->load(bad)) << bad;
    EXPECT_FALSE(store->remove(bad)) << bad;
  }
  // Nothing the store does reaches the log.
  EXPECT_TRUE(logs.out().empty());
  EXPECT_TRUE(logs.err().empty());
}

TEST(CredentialStore, TheTestSettingChoosesTheBackend) {
  {
    EnvScope env("KELVANE_CREDENTIALS", "memory");
    auto store = make_credential_store();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->save("mox_authentication_token", "t"));
    EXPECT_EQ((*store)->load("mox_authentication_token").value(), "t");
  }
  {
    // A misspelt value is an error that quotes the value, with no fallback to another backend.
    EnvScope env("KELVANE_CREDENTIALS", "memroy");
    auto store = make_credential_store();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), R"(KELVANE_CREDENTIALS must be "memory" or unset, not "memroy")");
  }
  {
    // nullptr unsets the variable, and the factory must still produce a store.
    EnvScope env("KELVANE_CREDENTIALS", nullptr);
    auto store = make_credential_store();
    ASSERT_TRUE(store);
  }
}

TEST(CredentialStore, SecretServiceRoundTrip) {
  kelvane::testing::SecretServiceDaemon service;
  // Skipping rather than failing keeps machines without the daemon green.
  if (!service.error().empty()) GTEST_SKIP() << "no Secret Service can run here: " << service.error();
  // Pointing the session bus at the test daemon keeps the round trip away from the user's own
  // keyring.
  EnvScope bus("DBUS_SESSION_BUS_ADDRESS", service.address().c_str());
  auto store = make_secret_service_store();
  round_trip(*store, "kelvane_test");
}

}  // namespace
