#pragma once
// What a fuzz target may tell the driver besides its entry point. Each target is a libFuzzer target
// (LLVMFuzzerTestOneInput, optionally LLVMFuzzerInitialize); the driver in driver.cpp runs it here, where
// the project's C++23 cannot be built with a clang that links libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

// A word the mutator inserts and uses as a key or string, beside those of the -dict files: the names a
// target learns at run time (the registered commands), so its dictionary cannot go stale.
void add_word(std::string word);

// What the last input made of the door (an error text's first words, a message kind). An input with an
// outcome not seen before is kept as a parent for further mutation: a cheap stand-in for coverage.
void note(std::string_view outcome);

// A broken expectation about the door's answer: prints it and aborts, so the input is saved.
[[noreturn]] void fault(std::string_view what);

}  // namespace fuzz

#define FUZZ_EXPECT(cond, what)      \
  do {                               \
    if (!(cond)) ::fuzz::fault(what); \
  } while (0)
