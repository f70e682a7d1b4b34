// Large buffers in 2 MiB-aligned mappings that ask for transparent huge
// pages (Linux), with a registry of the live ones and the cache of released
// ones (ReplyMappingCache.h); character arrays from new[] everywhere else.
#include "ReplyMemory.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#if defined(__linux__)
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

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

// What SetReplyMappingUse set last.
std::atomic<int> g_nMappingUse{static_cast<int>(ReplyMappingUse::kWhereHugePagesOffered)};

#if defined(__linux__)

ReplyMappingUse MappingUse() {
  return static_cast<ReplyMappingUse>(g_nMappingUse.load(std::memory_order_relaxed));
}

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
std::atomic<bool> g_bHugePagesAccepted{true};

// Whether a large buffer of the moment gets a mapping of its own.
bool UseMappings() {
  switch (MappingUse()) {
    case ReplyMappingUse::kNever:
      return false;
    case ReplyMappingUse::kAlways:
      return true;
    case ReplyMappingUse::kWhereHugePagesOffered:
      break;
  }
  return g_bHugePagesAccepted.load(std::memory_order_relaxed) && HugePagesOffered();
}

// The live mappings (start address and length). Every start is 2 MiB-aligned,
// so a pointer off that boundary is known not to be one without a look here.
// Never destroyed (nor is the cache), so that buffers may be released until
// the process ends. Its mutex and the cache's are never held together.
struct CRegistry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, size_t> lengths;
};

CRegistry &Registry() {
  static CRegistry *pRegistry = new CRegistry;
  return *pRegistry;
}

CReplyMappingCache &Cache() {
  static CReplyMappingCache *pCache = new CReplyMappingCache;
  return *pCache;
}

// Gives mappings back to the system.
void Unmap(const CReplyMapping *pMappings, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Unfence(pMappings[i].p, pMappings[i].nLength);
    munmap(pMappings[i].p, pMappings[i].nLength);
  }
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
  // A kernel without transparent huge pages refuses the request; the mapping
  // is then of use only where small pages will do (kAlways).
  if (madvise(p, nLength, MADV_HUGEPAGE) != 0 && MappingUse() != ReplyMappingUse::kAlways) {
    g_bHugePagesAccepted.store(false, std::memory_order_relaxed);
    munmap(p, nLength);
    return nullptr;
  }
  return p;
}

// Records p as live; false (p untouched) when the registry has no memory.
bool Register(char *p, size_t nLength) {
  CRegistry &registry = Registry();
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.lengths.emplace(reinterpret_cast<uintptr_t>(p), nLength);
    return true;
  } catch (...) {
    return false;
  }
}

// Keeps a released mapping for reuse, off-limits to the sanitizer while it
// waits, and gives back to the system what the cache lets go.
void Retire(char *p, size_t nLength) {
  MarkUsable(p, 0, nLength);
  CReplyMapping letGo[CReplyMappingCache::kMaxLetGo];
  Unmap(letGo, Cache().Keep({p, nLength}, letGo));
}

// A 2 MiB-aligned mapping of at least n bytes that asks for huge pages: a
// cached one that fits or a fresh one, registered as live. Null when large
// buffers get no mapping now, or the system refuses. n is at least
// kLargeReplyMemory.
char *MapLarge(size_t n) {
  if (!UseMappings()) return nullptr;
  const size_t nNeed = MappedLength(n);
  CReplyMapping m;
  if (!Cache().Take(nNeed, &m)) m = {MapAligned(nNeed), nNeed};
  if (m.p == nullptr) return nullptr;
  if (!Register(m.p, m.nLength)) {
    Retire(m.p, m.nLength);
    return nullptr;
  }
  MarkUsable(m.p, n, m.nLength);
  return m.p;
}

// The length of live mapping p, or 0 when p is not one of them. With
// bForget, p also leaves the registry.
size_t LengthOf(char *p, bool bForget) {
  const uintptr_t nStart = reinterpret_cast<uintptr_t>(p);
  if ((nStart & (kHugePage - 1)) != 0) return 0;
  CRegistry &registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.lengths.find(nStart);
  if (it == registry.lengths.end()) return 0;
  const size_t nLength = it->second;
  if (bForget) registry.lengths.erase(it);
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
// without allocating. REQUIRES: the registry's lock is held.
void Rekey(CRegistry &registry, char *p, char *pNew, size_t nNewLength) {
  auto node = registry.lengths.extract(reinterpret_cast<uintptr_t>(p));
  node.key() = reinterpret_cast<uintptr_t>(pNew);
  node.mapped() = nNewLength;
  registry.lengths.insert(std::move(node));
}

// Moves live mapping p (nLength bytes) to a fresh 2 MiB-aligned range of
// nNewLength bytes: the kernel moves its pages, nothing is copied. Null when
// the system refuses (p is then unchanged). The move and the registry's
// update are one step under the lock: once p's range is free, another thread
// may be given it by the system, and its entry must not find p's.
char *MoveMapping(char *p, size_t nLength, size_t nNewLength) {
  char *pTarget = MapAligned(nNewLength);
  if (pTarget == nullptr) return nullptr;
  CRegistry &registry = Registry();
  bool bMoved = false;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    bMoved = mremap(p, nLength, nNewLength, MREMAP_MAYMOVE | MREMAP_FIXED, pTarget) != MAP_FAILED;
    if (bMoved) Rekey(registry, p, pTarget, nNewLength);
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
  const size_t nNeed = MappedLength(n);
  CReplyMapping taken;
  if (!Cache().Take(nNeed, &taken)) {
    Unfence(p, nLength);
    char *pMoved = MoveMapping(p, nLength, nNeed);
    if (pMoved == nullptr) {
      MarkUsable(p, nKeep, nLength);
      return nullptr;
    }
    MarkUsable(pMoved, n, nNeed);
    return pMoved;
  }
  MarkUsable(taken.p, n, taken.nLength);
  memcpy(taken.p, p, nKeep);
  {
    // The registry's entry moves with the buffer; p stays mapped until it
    // is retired below.
    CRegistry &registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Rekey(registry, p, taken.p, taken.nLength);
  }
  Retire(p, nLength);
  return taken.p;
}

size_t CountMappings() {
  CRegistry &registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.lengths.size();
}

size_t CountCached() { return Cache().Count(); }

void DropCached() {
  CReplyMapping all[kCachedReplyMappings];
  Unmap(all, Cache().TakeAll(all));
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

void SetReplyMappingUse(ReplyMappingUse use) {
  g_nMappingUse.store(static_cast<int>(use), std::memory_order_relaxed);
}

size_t CountReplyMappings() { return CountMappings(); }

size_t CountCachedReplyMappings() { return CountCached(); }

void ReleaseCachedReplyMemory() { DropCached(); }
