/*
 * Export marker of the OrvikAgentAPI library's calls and objects.
 *
 * The library is built with hidden visibility; what callers may use is
 * marked ORVIK_API. On Windows the library's own build (ORVIK_LIBRARY_BUILD)
 * exports the marked names from OrvikAgentAPI.dll and every caller imports
 * them.
 */
#ifndef ORVIK_AGENT_API_EXPORT_H
#define ORVIK_AGENT_API_EXPORT_H

#if !defined(_WIN32)
#define ORVIK_API __attribute__((visibility("default")))
#elif defined(ORVIK_LIBRARY_BUILD)
#define ORVIK_API __declspec(dllexport)
#else
#define ORVIK_API __declspec(dllimport)
#endif

#endif /* ORVIK_AGENT_API_EXPORT_H */
