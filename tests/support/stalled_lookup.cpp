/*
 * Replaces getaddrinfo for the whole test binary. A look-up of kStalledHost counts itself in
 * g_waiting and blocks on one mutex and condition variable while a StalledLookup holds g_stalled.
 * It then fails with EAI_AGAIN, and any other name goes to the next getaddrinfo.
 */
#include "support/stalled_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kelvane::testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_released;
bool g_stalled = false;
int g_waiting = 0;

}  // namespace

StalledLookup::StalledLookup() {
  std::lock_guard lk(g_mutex);
  g_stalled = true;
}

StalledLookup::~StalledLookup() {
  {
    std::lock_guard lk(g_mutex);
    g_stalled = false;
  }
  g_released.notify_all();
}

int StalledLookup::waiting() {
  std::lock_guard lk(g_mutex);
  return g_waiting;
}

}  // namespace kelvane::testing

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) noexcept {
  using namespace kelvane::testing;
  if (node && std::strcmp(node, kStalledHost) == 0) {
    std::unique_lock lk(g_mutex);
    ++g_waiting;
    // The predicate is checked again on each wake-up, and a look-up begun after the destructor
    // returns at once.
    g_released.wait(lk, [] { return !g_stalled; });
    --g_waiting;
    return EAI_AGAIN;
  }
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  // RTLD_NEXT finds the definition after this one; it is resolved once, on the first look-up of
  // another name.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, res);
}
