// Large buffers in 2 MiB-aligned mappings that ask for transparent huge
// pages (Linux); character arrays from new[] everywhere else.
#include "ReplyMemory.h"

#include <stdint.h>

#include <new>

#if defined(__linux__)
#include <stdio.h>
#include <string.h>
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

// Under AddressSanitizer the mapped bytes past a buffer's end are marked
// off-limits, so that an overrun is caught as it is in a new[] array.
void Fence(char *p, size_t nUsed, size_t nLength) {
#if defined(ORVIK_ASAN)
  ASAN_POISON_MEMORY_REGION(p + nUsed, nLength - nUsed);
#else
  (void)p, (void)nUsed, (void)nLength;
#endif
}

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

// The live mappings: start address and length. Every start is 2 MiB-aligned,
// so a pointer off that boundary is known not to be one without a look here.
// Never destroyed, so that buffers may be released until the process ends.
struct CMappings {
  std::mutex mutex;
  std::unordered_map<uintptr_t, size_t> lengths;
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

// A 2 MiB-aligned mapping of at least n bytes that asks for huge pages, or
// null. n is at least kLargeReplyMemory.
char *MapLarge(size_t n) {
  if (!g_bUseMappings.load(std::memory_order_relaxed) || !HugePagesOffered()) return nullptr;
  const size_t nLength = MappedLength(n);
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
  CMappings &mappings = Mappings();
  try {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    mappings.lengths.emplace(nStart, nLength);
  } catch (...) {
    munmap(p, nLength);
    return nullptr;
  }
  Fence(p, n, nLength);
  return p;
}

// Unmaps p if it is one of the mappings; false if it is not.
bool UnmapLarge(char *p) {
  const uintptr_t nStart = reinterpret_cast<uintptr_t>(p);
  if ((nStart & (kHugePage - 1)) != 0) return false;
  CMappings &mappings = Mappings();
  size_t nLength = 0;
  {
    std::lock_guard<std::mutex> lock(mappings.mutex);
    const auto it = mappings.lengths.find(nStart);
    if (it == mappings.lengths.end()) return false;
    nLength = it->second;
    mappings.lengths.erase(it);
  }
  Unfence(p, nLength);
  munmap(p, nLength);
  return true;
}

size_t CountMappings() {
  CMappings &mappings = Mappings();
  std::lock_guard<std::mutex> lock(mappings.mutex);
  return mappings.lengths.size();
}

#else  // no huge-page mappings on this system: new[] for everything

char *MapLarge(size_t) { return nullptr; }
bool UnmapLarge(char *) { return false; }
size_t CountMappings() { return 0; }

#endif

}  // namespace

char *AllocReplyMemory(size_t n) {
  if (n >= kLargeReplyMemory) {
    if (char *p = MapLarge(n)) return p;
  }
  return new (std::nothrow) char[n];
}

void FreeReplyMemory(char *p) {
  if (p == nullptr || UnmapLarge(p)) return;
  delete[] p;
}

size_t CountReplyMappings() { return CountMappings(); }
