#include <map>
#include <mutex>

#include "platform/credentials/credential_store.h"

namespace kelvane::platform {
namespace {

class MemoryCredentialStore : public CredentialStore {
 public:
  Result<void> save(std::string_view key, std::string_view secret) override {
    if (auto ok = check_credential_key(key); !ok) return ok;
    std::lock_guard lk(mutex_);
    secrets_.insert_or_assign(std::string(key), std::string(secret));
    return {};
  }

  Result<std::optional<std::string>> load(std::string_view key) override {
    if (auto ok = check_credential_key(key); !ok) return fail(ok.error());
    std::lock_guard lk(mutex_);
    auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  Result<void> remove(std::string_view key) override {
    if (auto ok = check_credential_key(key); !ok) return ok;
    std::lock_guard lk(mutex_);
    if (auto it = secrets_.find(key); it != secrets_.end()) secrets_.erase(it);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store() { return std::make_shared<MemoryCredentialStore>(); }

}  // namespace kelvane::platform
