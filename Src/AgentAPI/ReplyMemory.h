// Memory for reply texts and the payloads they are decoded from. Internal to
// the library.
//
// Most programs hold their replies until orvik_query_client_exit, so every
// large reply lands in memory nothing has touched yet, and the first touch of
// fresh memory costs one page fault per 4 KiB: several times the decoding
// itself. Buffers of kLargeReplyMemory bytes and more therefore get, where
// the system offers transparent huge pages, a mapping of their own that
// starts on a 2 MiB boundary and asks for huge pages (one fault per 2 MiB).
// Everything else, and every buffer where huge pages are not offered, is a
// character array from new[].
//
// Clearing fresh memory costs the kernel about as much as decoding into it,
// so a program that releases each large reply before its next call would pay
// it on every call. Released mappings are therefore kept for reuse: at most
// kCachedReplyMappings of them, at most kCachedReplyBytes in all, the oldest
// given back to the system first to make room; a mapping longer than
// kCachedReplyBytes is given back at once. The cache is not emptied by
// orvik_query_client_exit, which programs call after every reply, so at most
// kCachedReplyBytes stay mapped while no reply is held. A cached mapping
// serves a buffer only when it is long enough and at most twice the length
// the buffer needs, so that a held reply never keeps more than twice what
// it needs.
// Buffers from new[] go back to the C++ heap at once.
//
// Thread-safe.
#ifndef ORVIK_AGENTAPI_REPLYMEMORY_H
#define ORVIK_AGENTAPI_REPLYMEMORY_H

#include <stddef.h>

// Smallest buffer that may get a mapping of its own.
constexpr size_t kLargeReplyMemory = size_t{1} << 20;

// Bounds of the cache of released mappings: enough for a caller that
// releases its 8 MiB replies one at a time from a few threads.
constexpr size_t kCachedReplyMappings = 4;
constexpr size_t kCachedReplyBytes = size_t{32} << 20;

// A buffer of n bytes (n above 0), uninitialised. Null when memory runs out.
// Release it with FreeReplyMemory (orvik_free and the reply buffer manager do).
char *AllocReplyMemory(size_t n);

// Room for n bytes in buffer p (from AllocReplyMemory or ResizeReplyMemory,
// or null), keeping its first nKeep bytes. REQUIRES: nKeep <= n and nKeep is
// at most p's size. Gives the buffer, which may have moved (p is then no
// longer valid), or null when memory runs out (p then is unchanged and still
// the caller's). A large buffer grows in place while its mapping has room,
// else into a cached mapping that fits (copied), else its pages move to a
// longer mapping without being copied (Linux).
char *ResizeReplyMemory(char *p, size_t nKeep, size_t n);

// Releases a buffer from AllocReplyMemory, or any character array from new[]
// (which is freed with delete[]). Null is ignored.
void FreeReplyMemory(char *p);

// Number of buffers from AllocReplyMemory that live in mappings of their own
// and are not yet released (for tests and diagnostics).
size_t CountReplyMappings();

// Number of released mappings kept for reuse, and a way to give them all
// back to the system (for tests and diagnostics).
size_t CountCachedReplyMappings();
void ReleaseCachedReplyMemory();

#endif  // ORVIK_AGENTAPI_REPLYMEMORY_H
