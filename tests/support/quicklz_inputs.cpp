/*
 * Produces test inputs of six kinds for the QuickLZ tests. Every byte comes from the caller's
 * SeededRng, so a seed always reproduces the same input. Helpers also give each kind's name and
 * write blocks out byte by byte.
 */
#include "quicklz_inputs.h"

namespace qlz_test {

// Every enumerator once, so tests can loop over all kinds.
const Kind kKinds[6] = {Kind::kRandom,   Kind::kAlphabet, Kind::kRuns,
                        Kind::kPeriodic, Kind::kCopies,   Kind::kTextNoise};

const char *KindName(Kind k) {
  switch (k) {
    case Kind::kRandom: return "random";
    case Kind::kAlphabet: return "short alphabet";
    case Kind::kRuns: return "runs";
    case Kind::kPeriodic: return "periodic";
    case Kind::kCopies: return "copies";
    case Kind::kTextNoise: return "text and noise";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

std::string Generate(Kind kind, size_t n, orvik_test::SeededRng &rng) {
  static const char *const kWords[] = {
      "the ", "search ", "index ", "<doc>", "</doc>", "reply ", "server ",
      "\xB1\xB1\xBE\xA9", "\xC9\xCF\xBA\xA3", "query ", "\n", "id=\"42\" "};
  std::string s;
  s.reserve(n + 16);
  switch (kind) {
    case Kind::kRandom:
      while (s.size() < n) s += static_cast<char>(rng.Next());
      break;
    case Kind::kAlphabet: {
      // The alphabet has 2 to 5 letters starting at 'a'.
      const size_t letters = 2 + rng.Below(4);
      while (s.size() < n) s += static_cast<char>('a' + rng.Below(letters));
      break;
    }
    case Kind::kRuns:
      while (s.size() < n)
        s.append(1 + rng.Below(rng.Below(2) ? 8 : 400),
                 static_cast<char>(rng.Below(3)));
      break;
    case Kind::kPeriodic: {
      std::string unit;
      const size_t period = 1 + rng.Below(40);
      while (unit.size() < period) unit += static_cast<char>(rng.Next());
      while (s.size() < n) s += unit;
      break;
    }
    case Kind::kCopies:
      while (s.size() < n) {
        // Copies need more than 8 bytes of history. Otherwise, and in one case out of three, 0 to
        // 19 random bytes are appended.
        if (s.size() > 8 && rng.Below(3) != 0) {
          const size_t from = rng.Below(s.size());
          const size_t len = 1 + rng.Below(300);
          // The copy may overlap its own output: each appended byte grows s, so from+k stays in
          // range. A source near the end then repeats like a run.
          for (size_t k = 0; k < len; ++k) s += s[from + k];
        } else {
          for (size_t k = rng.Below(20); k > 0; --k)
            s += static_cast<char>(rng.Next());
        }
      }
      break;
    case Kind::kTextNoise:
      while (s.size() < n) {
        if (rng.Below(8) == 0) {
          for (size_t k = rng.Below(64); k > 0; --k)
            s += static_cast<char>(rng.Next());
        } else {
          s += kWords[rng.Below(sizeof kWords / sizeof kWords[0])];
        }
      }
      break;
  }
  // Every branch can overshoot n by a whole word, run, period or copy, so the result is cut back
  // to exactly n bytes.
  s.resize(n);
  return s;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string KitBlockRun24() {
  return Bytes({0x45, 0x11, 0x18, 0x10, 0x00, 0x00, 0x80, 0x61, 0x61, 0x61,
                0x61, 0x7E, 0x77, 0x61, 0x61, 0x61, 0x61});
}

}  // namespace qlz_test
