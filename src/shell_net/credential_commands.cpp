/*
 * Exposes saving, loading and deleting the page's secrets as commands, each checked against the
 * allowed key list before the store is touched. One StoreHolder, shared by the three command
 * closures, creates the credential store on first use under its mutex and then hands out that same
 * store. Each command checks its arguments, gets the store, runs the store call on the blocking
 * pool and turns any failure into a command failure.
 */
#include "shell_net/credential_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "platform/credentials/credential_store.h"

namespace kelvane::shell_net {
namespace {

using platform::CredentialStore;

// The store is chosen on first use, so that a refused setting fails the call rather than the start.
class StoreHolder {
 public:
  // A failed creation leaves store_ empty, so the next call tries again; the lock keeps two
  // simultaneous first calls from making two stores.
  Result<std::shared_ptr<CredentialStore>> get() {
    std::lock_guard lk(mutex_);
    if (!store_) {
      auto made = platform::make_credential_store();
      if (!made) return fail(made.error());
      store_ = std::move(*made);
    }
    return store_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<CredentialStore> store_;
};

// Answers the "key" argument only when it equals one of kPageSecretKeys exactly; any other string
// fails, with the key shown in debug form.
Result<std::string> page_key(const CommandContext& ctx) {
  auto key = ctx.arg<std::string>("key");
  if (!key) return key;
  if (std::find(kPageSecretKeys.begin(), kPageSecretKeys.end(), *key) == kPageSecretKeys.end())
    return fail(fmt::format("credential key {} is not one the page may use", text::debug_str(*key)));
  return key;
}

// The Secret Service answers over D-Bus: every call runs on the blocking pool.
rt::Task<CommandResult> save_command(std::shared_ptr<StoreHolder> holder, CommandContext ctx) {
  auto key = page_key(ctx);
  if (!key) co_return fail(key.error());
  auto value = ctx.arg<std::string>("value");
  if (!value) co_return fail(value.error());
  auto store = holder->get();
  if (!store) co_return fail(store.error());
  // The lambda owns its own store pointer, key and value, so the pool thread needs nothing from
  // this frame; the value's bytes are zeroed once save returns.
  auto job = [s = *store, k = std::move(*key), v = std::move(*value)]() mutable {
    auto r = s->save(k, v);
    std::fill(v.begin(), v.end(), '\0');
    return r;
  };
  auto saved = co_await rt::spawn_blocking(std::move(job));
  if (!saved) co_return fail(saved.error());
  co_return done();
}

rt::Task<CommandResult> load_command(std::shared_ptr<StoreHolder> holder, CommandContext ctx) {
  auto key = page_key(ctx);
  if (!key) co_return fail(key.error());
  auto store = holder->get();
  if (!store) co_return fail(store.error());
  auto job = [s = *store, k = std::move(*key)] { return s->load(k); };
  auto loaded = co_await rt::spawn_blocking(std::move(job));
  if (!loaded) co_return fail(loaded.error());
  // A key with nothing stored completes without a value rather than failing.
  if (!*loaded) co_return done();
  co_return OJson(std::move(**loaded));
}

rt::Task<CommandResult> delete_command(std::shared_ptr<StoreHolder> holder, CommandContext ctx) {
  auto key = page_key(ctx);
  if (!key) co_return fail(key.error());
  auto store = holder->get();
  if (!store) co_return fail(store.error());
  auto job = [s = *store, k = std::move(*key)] { return s->remove(k); };
  auto removed = co_await rt::spawn_blocking(std::move(job));
  if (!removed) co_return fail(removed.error());
  co_return done();
}

}  // namespace

void register_credential_commands(CommandTable& table) {
  auto holder = std::make_shared<StoreHolder>();
  table.add("plugin:credentials|save", [holder](CommandContext ctx) { return save_command(holder, ctx); });
  table.add("plugin:credentials|load", [holder](CommandContext ctx) { return load_command(holder, ctx); });
  table.add("plugin:credentials|delete", [holder](CommandContext ctx) { return delete_command(holder, ctx); });
}

}  // namespace kelvane::shell_net
