// Which sanitizer a test program is built with, for the few tests that
// depend on it (address-space limits, overrun detection).
//   ORVIK_TEST_ASAN    AddressSanitizer
//   ORVIK_SANITIZED    any sanitizer that reserves large shadow memory
//                      (address, thread, memory): address-space limits
//                      cannot be set under it
#ifndef ORVIK_TEST_SANITIZER_BUILD_H
#define ORVIK_TEST_SANITIZER_BUILD_H

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_TEST_ASAN 1
#endif
#endif

#if defined(ORVIK_TEST_ASAN) || defined(__SANITIZE_THREAD__)
#define ORVIK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVIK_SANITIZED 1
#endif
#endif

#endif  // ORVIK_TEST_SANITIZER_BUILD_H
