// Export marker for the utility library's public functions. The shared
// library is built with hidden visibility; what callers may use is marked.
#ifndef ORVIK_UTILITY_EXPORT_H
#define ORVIK_UTILITY_EXPORT_H

#if defined(_WIN32)
#define UTILITY_API __declspec(dllexport)
#else
#define UTILITY_API __attribute__((visibility("default")))
#endif

#endif  // ORVIK_UTILITY_EXPORT_H
