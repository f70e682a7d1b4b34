// Export marker for the utility library's public functions. The shared
// library is built with hidden visibility; what callers may use is marked.
// A program that compiles its own copy of some utility sources (the console
// does) defines ORVIK_UTILITY_NO_EXPORT, so its copy stays its own. On
// Windows the library's own build (ORVIK_LIBRARY_BUILD) exports the marked
// names from the DLL and every caller imports them.
#ifndef ORVIK_UTILITY_EXPORT_H
#define ORVIK_UTILITY_EXPORT_H

#if defined(ORVIK_UTILITY_NO_EXPORT)
#define UTILITY_API
#elif !defined(_WIN32)
#define UTILITY_API __attribute__((visibility("default")))
#elif defined(ORVIK_LIBRARY_BUILD)
#define UTILITY_API __declspec(dllexport)
#else
#define UTILITY_API __declspec(dllimport)
#endif

#endif  // ORVIK_UTILITY_EXPORT_H
