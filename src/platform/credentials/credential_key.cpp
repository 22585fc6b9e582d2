#include <fmt/format.h>

#include <cstdlib>

#include "common/text.h"
#include "platform/credentials/credential_store.h"

namespace kelvane::platform {

Result<void> check_credential_key(std::string_view key) {
  if (key.empty()) return fail("credential key must not be empty");
  if (key.size() > 128) return fail("credential key is longer than 128 characters");
  for (unsigned char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return fail("credential key may hold only letters, digits, '_', '-' and '.'");
  }
  return {};
}

Result<std::shared_ptr<CredentialStore>> make_credential_store() {
  const char* raw = std::getenv(std::string(kCredentialsEnv).c_str());
  std::string_view choice = raw ? raw : "";
  if (choice.empty()) return make_secret_service_store();
  if (choice == "memory") return make_memory_credential_store();
  return fail(fmt::format("{} must be \"memory\" or unset, not {}", kCredentialsEnv, text::debug_str(choice)));
}

}  // namespace kelvane::platform
