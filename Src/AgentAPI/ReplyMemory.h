// Memory for reply texts: the decoded, NUL-terminated texts that the library
// hands out and that outlive the call (the compressed payload a text is
// decoded from lives only during the call and comes from the C++ heap, see
// QueryCore.cpp). Internal to the library.
//
// Most programs hold their replies until orvik_query_client_exit, so every
// large reply lands in memory nothing has touched yet, and the first touch of
// fresh memory costs one page fault per 4 KiB: several times the decoding
// itself. Buffers of kLargeReplyMemory bytes and more therefore get, where
// the system offers transparent huge pages, a mapping of their own that
// starts on a 2 MiB boundary and asks for huge pages (one fault per 2 MiB):
// whole huge pages, except that a last part of at most 32 KiB past them is
// mapped in small pages (cheaper than clearing a whole huge page for it).
// Everything else, and every buffer where huge pages are not offered, is a
// character array from new[], which goes back to the C++ heap at once.
//
// Released mappings are kept for reuse by the cache of ReplyMappingCache.h
// (at most kCachedReplyMappings of them, kCachedReplyBytes in all). The cache
// is not emptied by orvik_query_client_exit, which programs call after every
// reply, so at most kCachedReplyBytes stay mapped while no reply is held.
//
// Thread-safe.
#ifndef ORVIK_AGENTAPI_REPLYMEMORY_H
#define ORVIK_AGENTAPI_REPLYMEMORY_H

#include <stddef.h>

#include "ReplyMappingCache.h"

// Smallest buffer that may get a mapping of its own.
constexpr size_t kLargeReplyMemory = size_t{1} << 20;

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

// Which large buffers get a mapping of their own:
//   kWhereHugePagesOffered  the rule above (the default);
//   kAlways                 every large buffer, wherever the system can map
//                           memory (Linux), huge pages offered or not: without
//                           them the mapping simply stays in small pages;
//   kNever                  none: every buffer is from new[].
// The last two are for tests, so that both kinds of large buffer are tested
// on any machine. A change applies to buffers allocated afterwards; those
// already handed out are grown and released as what they are. Systems without
// such mappings (Windows) take every buffer from new[] whatever is set.
enum class ReplyMappingUse { kWhereHugePagesOffered, kAlways, kNever };
void SetReplyMappingUse(ReplyMappingUse use);

// Number of buffers from AllocReplyMemory that live in mappings of their own
// and are not yet released (for tests and diagnostics).
size_t CountReplyMappings();

// Number of released mappings kept for reuse, and a way to give them all
// back to the system (for tests and diagnostics).
size_t CountCachedReplyMappings();
void ReleaseCachedReplyMemory();

#endif  // ORVIK_AGENTAPI_REPLYMEMORY_H
