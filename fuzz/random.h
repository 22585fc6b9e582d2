#pragma once
// The mutators' one source of chance, seeded by -seed so that a run can be repeated.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace fuzz {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // 0 .. n-1; 0 when n is 0.
  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }
  // True once in `in` times.
  bool one_in(unsigned in) { return below(in) == 0; }
  std::uint64_t bits() { return engine_(); }

  template <class T, std::size_t N>
  const T& of(const T (&items)[N]) {
    return items[below(N)];
  }
  template <class T>
  const T& of(const std::vector<T>& items) {  // not empty
    return items[below(items.size())];
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace fuzz
