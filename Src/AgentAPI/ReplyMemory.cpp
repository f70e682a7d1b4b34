// Large buffers in 2 MiB-aligned mappings that ask for transparent huge
// pages (Linux), a few released ones kept for reuse; character arrays from
// new[] everywhere else.
#include "ReplyMemory.h"

#include <stdint.h>
#include <string.h>

#include <new>

#if defined(__linux__)
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_ASAN 1
#endif
#endif
#if defined(ORVIK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

#if defined(__linux__)

constexpr size_t kHugePage = size_t{2} << 20;

// Under AddressSanitizer the mapped bytes past a buffer's first nUsable are
// marked off-limits, so that an overrun is caught as it is in a new[] array,
// and so is a whole mapping while it waits in the cache (nUsable 0).
void MarkUsable(char *p, size_t nUsable, size_t nLength) {
#if defined(ORVIK_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, nUsable);
  ASAN_POISON_MEMORY_REGION(p + nUsable, nLength - nUsable);
#else
  (void)p, (void)nUsable, (void)nLength;
#endif
}

// Before a mapping goes back to the system or moves: its range may later be
// mapped again for anything.
void Unfence(char *p, size_t nLength) {
#if defined(ORVIK_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, nLength);
#else
  (void)p, (void)nLength;
#endif
}

// A buffer's last part past its whole huge pages stays in small pages when it
// is at most this long: cheaper than clearing a whole huge page for it.
constexpr size_t kSmallPagedTail = size_t{32} << 10;

// True when /sys says the kernel gives huge pages to mappings that ask
// ("always" or "madvise"); false when it says "never" or cannot be read.
bool HugePagesOffered() {
  static const bool bOffered = [] {
    FILE *pFile = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (pFile == nullptr) return false;
    char sLine[128] = "";
    const bool bRead = fgets(sLine, sizeof sLine, pFile) != nullptr;
    fclose(pFile);
    return bRead && (strstr(sLine, "[always]") != nullptr || strstr(sLine, "[madvise]") != nullptr);
  }();
  return bOffered;
}

// Cleared for good when the kernel refuses the huge-page request.
std::atomic<bool> g_bUseMappings{true};

// A released mapping kept for a later buffer.
struct CCachedMapping {
  char *p;
  size_t nLength;
};

// The live mappings (start address and length), and the released ones kept
// for reuse, oldest first. Every start is 2 MiB-aligned, so a pointer off
// that boundary is known not to be one without a look here. Never destroyed,
// so that buffers may be released until the process ends.
struct CMappings {
  std::mutex mutex;
  std::unordered_map<uintptr_t, size_t> lengths;
  CCachedMapping cached[kCachedReplyMappings];
  size_t nCached = 0;
  size_t nCachedBytes = 0;
};

CMappings &Mappings() {
  static CMappings *pMappings = new CMappings;
  return *pMappings;
}

// Length to map for n bytes: whole huge pages, except that a short last part
// is mapped in small pages (a partial 2 MiB range never gets a huge page).
size_t MappedLength(size_t n) {
  const size_t nWhole = n / kHugePage * kHugePage;
  const size_t nTail = n - nWhole;
  if (nTail == 0) return n;
  if (nTail > kSmallPagedTail) return nWhole + kHugePage;
  const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + nPage - 1) / nPage * nPage;
}

// A fresh 2 MiB-aligned mapping of nLength bytes that asks for huge pages,
// or null.
char *MapAligned(size_t nLength) {
  if (nLength > SIZE_MAX - kHugePage) return nullptr;
  // Map one huge page more than needed, then cut the ends off at 2 MiB.
  void *pRaw = mmap(nullptr, nLength + kHugePage, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pRaw == MAP_FAILED) return nullptr;
  const uintptr_t nRaw = reinterpret_cast<uintptr_t>(pRaw);
  const uintptr_t nStart = (nRaw + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (nStart > nRaw) munmap(pRaw, nStart - nRaw);
  const size_t nAfter = (nRaw + nLength + kHugePage) - (nStart + nLength);
  if (nAfter > 0) munmap(reinterpret_cast<void *>(nStart + nLength), nAfter);
  char *p = reinterpret_cast<char *>(nStart);
  if (madvise(p, nLength, MADV_HUGEPAGE) != 0) {
    g_bUseMappings.store(false, std::memory_order_relaxed);
    munmap(p, nLength);
    return nullptr;
  }
  return p;
}

// Takes entry i out of the cache. REQUIRES: the lock is held; i < nCached.
CCachedMapping RemoveCached(CMappings &mappings, size_t i) {
  const CCachedMapping removed = mappings.cached[i];
  mappings.nCachedBytes -= removed.nLength;
  for (++i; i < mappings.nCached; ++i) mappings.cached[i - 1] = mappings.cached[i];
  --mappings.nCached;
  return removed;
}

// Takes the smallest cached mapping of nNeed to 2 * nNeed bytes out of the
// cache (a longer one would hold on to more than twice what the buffer
// needs). REQUIRES: the lock is held.
bool TakeCached(CMappings &mappings, size_t nNeed, CCachedMapping *pTaken) {
  size_t nBest = mappings.nCached;
  for (size_t i = 0; i < mappings.nCached; ++i) {
    const size_t nLength = mappings.cached[i].nLength;
    if (nLength >= nNeed && nLength / 2 <= nNeed &&
        (nBest == mappings.nCached || nLength < mappings.cached[nBest].nLength))
      nBest = i;
  }
  if (nBest == mappings.nCached) return false;
  *pTaken = RemoveCached(mappings, nBest);
  return true;
}

// Records p as live; false (p untouched) when the registry has no memory.
bool Register(CMappings &mappings, char *p, size_t nLength) {
  try {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    mappings.lengths.emplace(reinterpret_cast<uintptr_t>(p), nLength);
    return true;
  } catch (...) {
    return false;
  }
}

// A cached mapping fit for nLength bytes, or a fresh one; null when neither.
// Not yet registered.
char *ObtainMapping(size_t nLength, size_t *pnGot) {
  CMappings &mappings = Mappings();
  CCachedMapping taken;
  bool bTaken = false;
  {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    bTaken = TakeCached(mappings, nLength, &taken);
  }
  if (bTaken) {
    *pnGot = taken.nLength;
    return taken.p;
  }
  *pnGot = nLength;
  return MapAligned(nLength);
}

// Keeps a released mapping for reuse, the oldest ones making way, or gives
// it back to the system when it alone is above the cache's bound.
void Retire(char *p, size_t nLength) {
  CCachedMapping evicted[kCachedReplyMappings + 1];
  size_t nEvicted = 0;
  if (nLength > kCachedReplyBytes) {
    evicted[nEvicted++] = {p, nLength};
  } else {
    MarkUsable(p, 0, nLength);
    CMappings &mappings = Mappings();
    std::lock_guard<std::mutex> lock(mappings.mutex);
    while (mappings.nCached == kCachedReplyMappings ||
           mappings.nCachedBytes + nLength > kCachedReplyBytes)
      evicted[nEvicted++] = RemoveCached(mappings, 0);
    mappings.cached[mappings.nCached++] = {p, nLength};
    mappings.nCachedBytes += nLength;
  }
  for (size_t i = 0; i < nEvicted; ++i) {
    Unfence(evicted[i].p, evicted[i].nLength);
    munmap(evicted[i].p, evicted[i].nLength);
  }
}

// A 2 MiB-aligned mapping of at least n bytes that asks for huge pages, or
// null. n is at least kLargeReplyMemory.
char *MapLarge(size_t n) {
  if (!g_bUseMappings.load(std::memory_order_relaxed) || !HugePagesOffered()) return nullptr;
  size_t nLength = 0;
  char *p = ObtainMapping(MappedLength(n), &nLength);
  if (p == nullptr) return nullptr;
  if (!Register(Mappings(), p, nLength)) {
    Retire(p, nLength);
    return nullptr;
  }
  MarkUsable(p, n, nLength);
  return p;
}

// The length of live mapping p, or 0 when p is not one of them. With
// bForget, p also leaves the registry.
size_t LengthOf(char *p, bool bForget) {
  const uintptr_t nStart = reinterpret_cast<uintptr_t>(p);
  if ((nStart & (kHugePage - 1)) != 0) return 0;
  CMappings &mappings = Mappings();
  std::lock_guard<std::mutex> lock(mappings.mutex);
  const auto it = mappings.lengths.find(nStart);
  if (it == mappings.lengths.end()) return 0;
  const size_t nLength = it->second;
  if (bForget) mappings.lengths.erase(it);
  return nLength;
}

// Releases p if it is one of the mappings; false if it is not.
bool ReleaseLarge(char *p) {
  const size_t nLength = LengthOf(p, true);
  if (nLength == 0) return false;
  Retire(p, nLength);
  return true;
}

// Moves the registry's entry for live mapping p to pNew (nNewLength bytes),
// without allocating. REQUIRES: the lock is held.
void Rekey(CMappings &mappings, char *p, char *pNew, size_t nNewLength) {
  auto node = mappings.lengths.extract(reinterpret_cast<uintptr_t>(p));
  node.key() = reinterpret_cast<uintptr_t>(pNew);
  node.mapped() = nNewLength;
  mappings.lengths.insert(std::move(node));
}

// Moves live mapping p (nLength bytes) to a fresh 2 MiB-aligned range of
// nNewLength bytes: the kernel moves its pages, nothing is copied. Null when
// the system refuses (p is then unchanged). The move and the registry's
// update are one step under the lock: once p's range is free, another thread
// may be given it by the system, and its entry must not find p's.
char *MoveMapping(CMappings &mappings, char *p, size_t nLength, size_t nNewLength) {
  char *pTarget = MapAligned(nNewLength);
  if (pTarget == nullptr) return nullptr;
  bool bMoved = false;
  {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    bMoved = mremap(p, nLength, nNewLength, MREMAP_MAYMOVE | MREMAP_FIXED, pTarget) != MAP_FAILED;
    if (bMoved) Rekey(mappings, p, pTarget, nNewLength);
  }
  if (!bMoved) {
    munmap(pTarget, nNewLength);
    return nullptr;
  }
  madvise(pTarget, nNewLength, MADV_HUGEPAGE);
  return pTarget;
}


// Room for n bytes in live mapping p (nLength bytes), keeping its first
// nKeep: in place when the mapping is long enough, else in a cached mapping
// (copied) or by moving p's pages to a longer mapping. Null when the system
// refuses (p is then unchanged).
char *GrowLarge(char *p, size_t nLength, size_t nKeep, size_t n) {
  if (n <= nLength) {
    MarkUsable(p, n, nLength);
    return p;
  }
  CMappings &mappings = Mappings();
  CCachedMapping taken;
  bool bTaken = false;
  {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    bTaken = TakeCached(mappings, MappedLength(n), &taken);
  }
  char *pGrown = taken.p;
  size_t nGrown = taken.nLength;
  if (!bTaken) {
    nGrown = MappedLength(n);
    Unfence(p, nLength);
    pGrown = MoveMapping(mappings, p, nLength, nGrown);
    if (pGrown == nullptr) {
      MarkUsable(p, nKeep, nLength);
      return nullptr;
    }
    MarkUsable(pGrown, n, nGrown);
    return pGrown;
  }
  MarkUsable(pGrown, n, nGrown);
  memcpy(pGrown, p, nKeep);
  {
    // The registry's entry moves with the buffer; p stays mapped until it
    // is retired below.
    std::lock_guard<std::mutex> lock(mappings.mutex);
    Rekey(mappings, p, pGrown, nGrown);
  }
  Retire(p, nLength);
  return pGrown;
}

size_t CountMappings() {
  CMappings &mappings = Mappings();
  std::lock_guard<std::mutex> lock(mappings.mutex);
  return mappings.lengths.size();
}

size_t CountCached() {
  CMappings &mappings = Mappings();
  std::lock_guard<std::mutex> lock(mappings.mutex);
  return mappings.nCached;
}

void DropCached() {
  CMappings &mappings = Mappings();
  CCachedMapping dropped[kCachedReplyMappings];
  size_t nDropped = 0;
  {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    nDropped = mappings.nCached;
    for (size_t i = 0; i < nDropped; ++i) dropped[i] = mappings.cached[i];
    mappings.nCached = 0;
    mappings.nCachedBytes = 0;
  }
  for (size_t i = 0; i < nDropped; ++i) {
    Unfence(dropped[i].p, dropped[i].nLength);
    munmap(dropped[i].p, dropped[i].nLength);
  }
}

#else  // no huge-page mappings on this system: new[] for everything

char *MapLarge(size_t) { return nullptr; }
bool ReleaseLarge(char *) { return false; }
size_t LengthOf(char *, bool) { return 0; }
char *GrowLarge(char *, size_t, size_t, size_t) { return nullptr; }
size_t CountMappings() { return 0; }
size_t CountCached() { return 0; }
void DropCached() {}

#endif

}  // namespace

char *AllocReplyMemory(size_t n) {
  if (n >= kLargeReplyMemory) {
    if (char *p = MapLarge(n)) return p;
  }
  return new (std::nothrow) char[n];
}

char *ResizeReplyMemory(char *p, size_t nKeep, size_t n) {
  if (p == nullptr) return AllocReplyMemory(n);
  const size_t nLength = LengthOf(p, false);
  if (nLength > 0) return GrowLarge(p, nLength, nKeep, n);
  char *pGrown = AllocReplyMemory(n);
  if (pGrown == nullptr) return nullptr;
  if (nKeep > 0) memcpy(pGrown, p, nKeep);
  delete[] p;
  return pGrown;
}

void FreeReplyMemory(char *p) {
  if (p == nullptr || ReleaseLarge(p)) return;
  delete[] p;
}

size_t CountReplyMappings() { return CountMappings(); }

size_t CountCachedReplyMappings() { return CountCached(); }

void ReleaseCachedReplyMemory() { DropCached(); }
