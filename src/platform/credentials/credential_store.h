#pragma once
// The per-user store for secrets (session tokens, passwords), reached by key name. Secrets never pass
// through a log line; errors name the key and the store's reason, never the secret.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelvane::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Replaces whatever is stored under `key`.
  virtual Result<void> save(std::string_view key, std::string_view secret) = 0;
  // Nothing when no secret is stored under `key`.
  virtual Result<std::optional<std::string>> load(std::string_view key) = 0;
  // Removing a key that holds nothing succeeds.
  virtual Result<void> remove(std::string_view key) = 0;
};

// Key names are short identifiers: letters, digits, '_', '-' and '.', at most 128 of them.
Result<void> check_credential_key(std::string_view key);

// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC …) through libsecret.
std::shared_ptr<CredentialStore> make_secret_service_store();
// Secrets in this process's memory only: for tests.
std::shared_ptr<CredentialStore> make_memory_credential_store();

// The name of the test setting that chooses the in-memory store.
inline constexpr std::string_view kCredentialsEnv = "KELVANE_CREDENTIALS";

// The store for this run, chosen once at start: KELVANE_CREDENTIALS=memory gives the in-memory store,
// an unset or empty setting the Secret Service; any other value is refused so that a mistyped test
// setting never reaches the user's real keyring.
Result<std::shared_ptr<CredentialStore>> make_credential_store();

}  // namespace kelvane::platform
