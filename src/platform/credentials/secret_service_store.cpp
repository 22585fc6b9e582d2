// Secrets in the desktop's Secret Service, one item per key name under the program's own schema.
#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

#include "platform/credentials/credential_store.h"

namespace kelvane::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.harrowgate.kelvane.Credential",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// secret_password_free wipes the memory before freeing it.
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

std::string reason(GError* raw, std::string_view fallback) {
  std::unique_ptr<GError, GErrorFree> error(raw);
  return error && error->message ? error->message : std::string(fallback);
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<void> save(std::string_view key, std::string_view secret) override {
    if (auto ok = check_credential_key(key); !ok) return ok;
    std::string k(key), s(secret), label = fmt::format("Kelvane: {}", key);
    GError* error = nullptr;
    bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), nullptr,
                                             &error, "key", k.c_str(), nullptr);
    // Wipe our copy of the secret before it is freed.
    std::fill(s.begin(), s.end(), '\0');
    if (!stored) return fail(fmt::format("could not save credential {}: {}", key, reason(error, "refused")));
    return {};
  }

  Result<std::optional<std::string>> load(std::string_view key) override {
    if (auto ok = check_credential_key(key); !ok) return fail(ok.error());
    std::string k(key);
    GError* error = nullptr;
    std::unique_ptr<gchar, SecretFree> secret(
        secret_password_lookup_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr));
    if (error) return fail(fmt::format("could not load credential {}: {}", key, reason(error, "refused")));
    if (!secret) return std::optional<std::string>{};
    return std::optional<std::string>(secret.get());
  }

  Result<void> remove(std::string_view key) override {
    if (auto ok = check_credential_key(key); !ok) return ok;
    std::string k(key);
    GError* error = nullptr;
    // False without an error only means nothing was stored.
    secret_password_clear_sync(schema(), nullptr, &error, "key", k.c_str(), nullptr);
    if (error) return fail(fmt::format("could not delete credential {}: {}", key, reason(error, "refused")));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace kelvane::platform
