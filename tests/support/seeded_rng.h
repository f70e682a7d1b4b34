// The seeded generator of the tests' and benchmarks' inputs: the same
// sequence on every platform, compiler and run, so that a failure or a
// benchmark figure reproduces from its seed. Header-only, without the test
// framework, so that benchmarks and code-pair builds include it alone.
#ifndef ORVIK_TEST_SEEDED_RNG_H
#define ORVIK_TEST_SEEDED_RNG_H

#include <stddef.h>
#include <stdint.h>

namespace orvik_test {

// A 64-bit linear congruential generator (Knuth's MMIX constants) whose
// output is the state's high 31 bits, the well-mixed ones. Not for anything
// that must be unpredictable. Not thread-safe: one per thread.
class SeededRng {
 public:
  explicit SeededRng(uint64_t seed) : state_(seed) {}

  // The next 31 bits.
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // A value in [0, bound). REQUIRES: 0 < bound <= 2^31.
  size_t Below(size_t bound) { return Next() % bound; }
  // A value in [0, bound) skewed towards 0 (the cube of a uniform fraction),
  // as word frequencies are. REQUIRES: bound > 0.
  size_t Skewed(size_t bound) {
    const double u = (Next() & 0xFFFFFF) / 16777216.0;
    return static_cast<size_t>(u * u * u * static_cast<double>(bound));
  }

 private:
  uint64_t state_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_SEEDED_RNG_H
