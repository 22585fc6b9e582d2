#pragma once
// Saving the input under way when the process dies with it: a crash, a sanitizer report, an abort or
// the time-out. Everything here is safe to call from a signal handler.
#include <cstddef>
#include <cstdint>

namespace fuzz {

std::uint64_t fnv(const char* p, std::size_t n);

// The folder-and-name prefix of saved inputs (libFuzzer's -artifact_prefix).
void set_artifact_prefix(const char* prefix);

// Brackets one run of the target; `started_ns` on the steady clock.
void begin_input(const char* data, std::size_t size, std::int64_t started_ns);
void end_input();
// When the input under way started, or 0 between inputs.
std::int64_t input_started_ns();

// Writes the input under way to <prefix><kind>-<hash>, once per process, and prints its path.
void save_current(const char* kind);

// Saves the input when a sanitizer reports or a fatal signal arrives.
void install_death_handlers();

}  // namespace fuzz
