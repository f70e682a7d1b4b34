// Deterministic inputs for the benchmarks: the same sequence on every
// platform and every run.
#ifndef ORVIK_BENCH_RNG_H
#define ORVIK_BENCH_RNG_H

#include <cstdint>

// A small deterministic generator (64-bit LCG, high bits).
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Below(std::uint32_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % n;
  }

 private:
  std::uint64_t state_;
};

#endif  // ORVIK_BENCH_RNG_H
