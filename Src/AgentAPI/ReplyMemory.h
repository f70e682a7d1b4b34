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
// Memory is never pooled: releasing a buffer gives it back to the system or
// to the C++ heap at once.
//
// Thread-safe.
#ifndef ORVIK_AGENTAPI_REPLYMEMORY_H
#define ORVIK_AGENTAPI_REPLYMEMORY_H

#include <stddef.h>

// Smallest buffer that may get a mapping of its own.
constexpr size_t kLargeReplyMemory = size_t{1} << 20;

// A buffer of n bytes (n above 0), uninitialised. Null when memory runs out.
// Release it with FreeReplyMemory (orvik_free and the reply buffer manager do).
char *AllocReplyMemory(size_t n);

// Releases a buffer from AllocReplyMemory, or any character array from new[]
// (which is freed with delete[]). Null is ignored.
void FreeReplyMemory(char *p);

// Number of buffers from AllocReplyMemory that live in mappings of their own
// and are not yet released (for tests and diagnostics).
size_t CountReplyMappings();

#endif  // ORVIK_AGENTAPI_REPLYMEMORY_H
