// Room that a test's time bound gives a slow build. A bound on how long
// something took ("within its 1200 ms deadline + 50 ms") holds on a plain
// build on a loaded machine, but a sanitizer slows every step the program
// takes: AddressSanitizer about two to three times, ThreadSanitizer five to
// fifteen times. Such a bound adds SlackMs(its margin) instead of the bare
// margin, so that the margin grows with the build and the bound itself (the
// deadline the code promises) stays exact.
//
//   SlackFactor()   1 on a plain build, 3 under AddressSanitizer (or
//                   MemorySanitizer), 10 under ThreadSanitizer
//   SlackMs(ms)     ms * SlackFactor()
//
// Only margins are scaled: a bound that a test means to be tight (a call
// that must give up at its deadline) keeps its deadline and scales only what
// it allows beyond it.
#ifndef ORVIK_TEST_TIME_SLACK_H
#define ORVIK_TEST_TIME_SLACK_H

#include "sanitizer_build.h"

#if defined(__SANITIZE_THREAD__)
#define ORVIK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_TEST_TSAN 1
#endif
#endif

namespace orvik_test {

constexpr int SlackFactor() {
#if defined(ORVIK_TEST_TSAN)
  return 10;
#elif defined(ORVIK_SANITIZED)
  return 3;
#else
  return 1;
#endif
}

constexpr long long SlackMs(long long nMs) { return nMs * SlackFactor(); }

}  // namespace orvik_test

#endif  // ORVIK_TEST_TIME_SLACK_H
