// Generated inputs for the QuickLZ tests: kinds of data that exercise the
// codec's paths (incompressible bytes, short alphabets, runs, periods,
// copies of earlier text, text with noise), from a seeded generator so that
// failures reproduce.
#ifndef ORVIK_TESTS_QUICKLZ_INPUTS_H
#define ORVIK_TESTS_QUICKLZ_INPUTS_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "seeded_rng.h"

namespace qlz_test {

enum class Kind { kRandom, kAlphabet, kRuns, kPeriodic, kCopies, kTextNoise };

extern const Kind kKinds[6];

const char *KindName(Kind k);

// n bytes of the given kind.
std::string Generate(Kind kind, size_t n, orvik_test::SeededRng &rng);

// A block written out byte by byte.
std::string Bytes(std::initializer_list<int> values);

// The kit's block for 24 x 'a': 4 literals, the run-case match 7E 77 of
// length 16, 4 tail literals.
std::string KitBlockRun24();

}  // namespace qlz_test

#endif  // ORVIK_TESTS_QUICKLZ_INPUTS_H
