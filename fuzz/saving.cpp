/*
 * Keeps the input the target is running where a dying process can still reach it, and writes it to
 * disk when a sanitizer report, fatal signal or abort ends the run. The driver brackets each run
 * with begin_input and end_input, which fill the shared atomics in `current`. The handlers set up
 * by install_death_handlers call save_current, which names the file from the prefix, the kind and
 * a hash of the bytes, and writes it with raw system calls. The `saved` flag lets only the first
 * failure write a file.
 */
#include "saving.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

// Declared weak: without a sanitizer runtime linked the symbol is null, which
// install_death_handlers tests before calling it.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace fuzz {
namespace {

// Read by the signal handlers and the time-out watch, hence atomics and a fixed buffer.
struct Current {
  std::atomic<const char*> data{nullptr};
  std::atomic<std::size_t> size{0};
  std::atomic<std::int64_t> started_ns{0};
  std::atomic<bool> saved{false};
  // Saved inputs land in the working folder until set_artifact_prefix replaces this.
  char prefix[4096] = "./";
};
Current current;

// Writes straight to descriptor 2, bypassing stdio buffers, and discards the result.
void say(const char* s) { (void)!::write(2, s, std::strlen(s)); }

void on_death() { save_current("crash"); }

void on_signal(int sig) {
  // An abort counts as a crash, since fault aborts on a broken expectation. Restoring the default
  // action and raising again lets the process die of the original signal.
  save_current(sig == SIGABRT ? "crash" : "signal");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::uint64_t fnv(const char* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

void set_artifact_prefix(const char* prefix) { std::snprintf(current.prefix, sizeof current.prefix, "%s", prefix); }

void begin_input(const char* data, std::size_t size, std::int64_t started_ns) {
  current.data = data;
  current.size = size;
  current.started_ns = started_ns;
}

// With data cleared, a failure after the run reports that it came outside any input; the stale
// size is not read then.
void end_input() {
  current.started_ns = 0;
  current.data = nullptr;
}

std::int64_t input_started_ns() { return current.started_ns.load(); }

// Async-signal-safe: open, write and close only.
void save_current(const char* kind) {
  // The first caller wins; a second signal arriving during the save returns at once.
  if (current.saved.exchange(true)) return;
  const char* data = current.data.load();
  std::size_t size = current.size.load();
  if (!data) {
    say("== fuzz: the failure came outside any input (a leak at exit, or start-up)\n");
    return;
  }
  // Room for a prefix of up to 4095 bytes plus kind, dash and 16 hex digits; put stops one short
  // so the terminator always fits.
  char path[4200];
  std::size_t at = 0;
  auto put = [&](const char* s) {
    while (*s && at + 1 < sizeof path) path[at++] = *s++;
  };
  put(current.prefix);
  put(kind);
  put("-");
  std::uint64_t h = fnv(data, size);
  char hex[17];
  // Fills from the right with the low nibble first, giving 16 zero-padded digits: a hash of 0x1f
  // becomes 000000000000001f.
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = "0123456789abcdef"[h & 15];
  hex[16] = 0;
  put(hex);
  path[at] = 0;
  int fd = ::open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd >= 0) {
    std::size_t done = 0;
    // Loops over partial writes and stops on an error or a zero-byte write.
    while (done < size) {
      auto n = ::write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  say("== fuzz: ");
  say(kind);
  say(": the input is saved in ");
  say(fd >= 0 ? path : "(could not write the input)");
  say("\n");
}

void install_death_handlers() {
  // With a sanitizer its callback covers the fatal signals; otherwise these handlers do. SIGABRT
  // is caught either way.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_death);
  else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_signal);
  ::signal(SIGABRT, on_signal);
}

}  // namespace fuzz
