// The cache of released reply mappings. Internal to the library; used by
// ReplyMemory.cpp.
//
// A large reply lives in a mapping of its own (see ReplyMemory.h), and the
// kernel clears fresh memory at about the cost of decoding into it. A
// program that releases each large reply before its next call would pay that
// on every call, so released mappings are kept here for reuse:
//   - at most kCachedReplyMappings mappings and kCachedReplyBytes in all;
//     keeping one more lets the oldest go until both bounds hold;
//   - a mapping longer than kCachedReplyBytes is not kept at all (it is let
//     go at once, and the kept ones stay);
//   - a kept mapping serves a request for n bytes only when it is at least n
//     and at most 2 * n bytes long, so that a reply never holds more than
//     twice what it needs; of those, the shortest serves (the oldest of
//     equal length).
//
// The cache holds addresses and lengths only: it never maps, unmaps or
// touches memory. The mappings it lets go are handed to the caller, who gives
// them back to the system. Thread-safe: one mutex guards the cache and is
// never held while calling out.
#ifndef ORVIK_AGENTAPI_REPLYMAPPINGCACHE_H
#define ORVIK_AGENTAPI_REPLYMAPPINGCACHE_H

#include <stddef.h>

#include <mutex>

// Bounds of the cache: enough for a caller that releases its 8 MiB replies
// one at a time from a few threads.
constexpr size_t kCachedReplyMappings = 4;
constexpr size_t kCachedReplyBytes = size_t{32} << 20;

// A mapping: its start and its length in bytes.
struct CReplyMapping {
  char *p;
  size_t nLength;
};

class CReplyMappingCache {
 public:
  // Most mappings one Keep lets go: every kept one and the new one.
  static constexpr size_t kMaxLetGo = kCachedReplyMappings + 1;

  // Takes the shortest kept mapping of nNeed to 2 * nNeed bytes (the oldest
  // of equal length) out of the cache into *pTaken. False (nothing taken)
  // when none fits.
  bool Take(size_t nNeed, CReplyMapping *pTaken);

  // Keeps m, letting the oldest kept mappings go until both bounds hold, or
  // lets m itself go when it alone is longer than kCachedReplyBytes. Writes
  // the mappings let go to pLetGo (room for kMaxLetGo), oldest first, and
  // returns their number; they are the caller's again.
  size_t Keep(CReplyMapping m, CReplyMapping *pLetGo);

  // Empties the cache: writes every kept mapping to pAll (room for
  // kCachedReplyMappings), oldest first, and returns their number.
  size_t TakeAll(CReplyMapping *pAll);

  // Number of mappings kept, and their length in all.
  size_t Count() const;
  size_t Bytes() const;

 private:
  // Takes entry i out, the later ones moving up. REQUIRES: m_mutex is held;
  // i < m_nCount.
  CReplyMapping Remove(size_t i);

  mutable std::mutex m_mutex;
  CReplyMapping m_kept[kCachedReplyMappings] = {};  // oldest first
  size_t m_nCount = 0;
  size_t m_nBytes = 0;
};

#endif  // ORVIK_AGENTAPI_REPLYMAPPINGCACHE_H
