// Memory for replies: large buffers in 2 MiB-aligned mappings that ask for
// huge pages, everything else from new[]; every way a reply is released
// (orvik_free, the manager's trim, orvik_query_client_exit) gives a mapping
// back, and the cache of released mappings keeps its rule and its bounds.
// Most cases run with mappings forced on (ReplyMappingUse::kAlways) and some
// with them off (kNever), so that both kinds of large buffer are tested
// whether or not this machine offers transparent huge pages; the query cases
// run with the default, which follows what the machine offers.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "BufferManagerAccess.h"
#include "OrvikAgentAPI.h"
#include "ReplyMappingCache.h"
#include "ReplyMemory.h"
#include "qlz_blocks.h"
#include "scripted_server.h"
#include "test_platform.h"
#include "sanitizer_build.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;

constexpr size_t kMiB = size_t{1} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Whether large buffers can live in mappings of their own on this system:
// Linux only; the Windows build always takes replies from new[].
#if defined(__linux__)
constexpr bool kSystemMaps = true;
#else
constexpr bool kSystemMaps = false;
#endif

// The kernel's line on transparent huge pages, empty when it has none (or
// under Wine, where the Linux file would still be readable).
std::string HugePageSetting() {
  if (!kSystemMaps) return "";
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  return line;
}

// What the kernel says about transparent huge pages for mappings that ask.
bool HugePagesOffered() {
  const std::string line = HugePageSetting();
  return line.find("[always]") != std::string::npos || line.find("[madvise]") != std::string::npos;
}

// Sets which large buffers get a mapping for one test, and the default back
// after it.
class ScopedMappingUse {
 public:
  explicit ScopedMappingUse(ReplyMappingUse use) { SetReplyMappingUse(use); }
  ~ScopedMappingUse() { SetReplyMappingUse(ReplyMappingUse::kWhereHugePagesOffered); }
  ScopedMappingUse(const ScopedMappingUse &) = delete;
  ScopedMappingUse &operator=(const ScopedMappingUse &) = delete;
};

const char *UseName(ReplyMappingUse use) {
  return use == ReplyMappingUse::kAlways ? "Mapped" : "FromNew";
}

// The mapping that holds p, from /proc/self/smaps: its length and whether it
// asks for huge pages ("hg" among its VmFlags). Length 0 when none holds p.
struct Mapping {
  size_t length = 0;
  bool asks_huge = false;
};

Mapping MappingOf(const void *p) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping found;
  while (std::getline(in, line)) {
    unsigned long long lo = 0, hi = 0;
    if (sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      if (inside) break;
      inside = addr >= lo && addr < hi;
      if (inside) found.length = static_cast<size_t>(hi - lo);
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      found.asks_huge = line.find(" hg") != std::string::npos;
    }
  }
  return found;
}

struct SizeCase {
  const char *name;
  size_t bytes;
  size_t mapped;  // length of its own mapping where huge pages are offered; 0: new[]
};

class ReplyMemorySizes
    : public ::testing::TestWithParam<std::tuple<SizeCase, ReplyMappingUse>> {};

// Every size is fully usable; with mappings in use, large ones get a mapping
// of their own whose length follows the rule (whole huge pages, a short last
// part in small pages) and that asks for huge pages; without, every buffer is
// from new[] and nothing is mapped or cached.
TEST_P(ReplyMemorySizes, LargeBuffersGetAlignedHugePageMappings) {
  const SizeCase &c = std::get<0>(GetParam());
  const ReplyMappingUse use = std::get<1>(GetParam());
  ScopedMappingUse scoped(use);
  ReleaseCachedReplyMemory();  // a fresh mapping, of exactly the rule's length
  const size_t before = CountReplyMappings();
  char *p = AllocReplyMemory(c.bytes);
  ASSERT_NE(nullptr, p);
  memset(p, 0x5A, c.bytes);
  p[c.bytes - 1] = '\0';
  EXPECT_EQ(c.bytes - 1, strlen(p));
  const bool own = c.mapped > 0 && use == ReplyMappingUse::kAlways && kSystemMaps;
  EXPECT_EQ(before + (own ? 1 : 0), CountReplyMappings());
  if (own) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % kHugePage);
    const Mapping m = MappingOf(p);
    EXPECT_EQ(c.mapped, m.length);
    // Asked for wherever the kernel knows huge pages, offered or not (qemu-user
    // takes madvise without passing it on).
    if (!HugePageSetting().empty() && !orvik_test::kUnderEmulator) {
      EXPECT_TRUE(m.asks_huge);
    }
  }
  FreeReplyMemory(p);
  EXPECT_EQ(before, CountReplyMappings());
  EXPECT_EQ(own ? 1u : 0u, CountCachedReplyMappings());
  ReleaseCachedReplyMemory();
  if (own) {
    EXPECT_EQ(0u, MappingOf(p).length) << "the mapping is given back to the system";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReplyMemorySizes,
    ::testing::Combine(
        ::testing::Values(SizeCase{"OneByte", 1, 0}, SizeCase{"Small", 4096, 0},
                          SizeCase{"JustBelowLarge", kMiB - 1, 0},
                          SizeCase{"OneMebibyte", kMiB, 2 * kMiB},
                          SizeCase{"OneMebibyteAndNul", kMiB + 1, 2 * kMiB},
                          SizeCase{"OneHugePage", 2 * kMiB, 2 * kMiB},
                          SizeCase{"ShortTailInSmallPages", 8 * kMiB + 1, 8 * kMiB + 4096},
                          SizeCase{"LongestSmallPagedTail", 4 * kMiB + 32 * 1024,
                                   4 * kMiB + 32 * 1024},
                          SizeCase{"LongTailRoundsUp", 4 * kMiB + 32 * 1024 + 1, 6 * kMiB}),
        ::testing::Values(ReplyMappingUse::kAlways, ReplyMappingUse::kNever)),
    [](const ::testing::TestParamInfo<std::tuple<SizeCase, ReplyMappingUse>> &info) {
      return std::string(std::get<0>(info.param).name) + UseName(std::get<1>(info.param));
    });

// A text of n bytes, compressible but not trivially, different for each seed.
std::string Text(size_t n, uint32_t seed) {
  std::string text(n, '\0');
  uint32_t x = seed;
  for (char &c : text) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 11);
  }
  return text;
}

// ---- The cache of released mappings, on its own ----
// It holds addresses and lengths only, so these cases use made-up addresses.

char *FakeMapping(size_t i) {
  return reinterpret_cast<char *>(uintptr_t{0x40000000} + i * (uintptr_t{64} << 20));
}

// The addresses of mappings, as indices of FakeMapping.
std::vector<size_t> Indices(const CReplyMapping *mappings, size_t n) {
  std::vector<size_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<size_t>((reinterpret_cast<uintptr_t>(mappings[i].p) - 0x40000000) /
                                      (uintptr_t{64} << 20)));
  return out;
}

struct TakeCase {
  const char *name;
  std::vector<size_t> kept;  // lengths, oldest first
  size_t need;
  int taken;  // the one that serves (index into kept), -1 for none
};

void PrintTo(const TakeCase &c, std::ostream *os) { *os << c.name; }

class ReplyMappingCacheTake : public ::testing::TestWithParam<TakeCase> {};

// The shortest kept mapping of need to 2 * need bytes serves (the oldest of
// equals); the others stay, in their order.
TEST_P(ReplyMappingCacheTake, ShortestThatFitsServes) {
  const TakeCase &c = GetParam();
  CReplyMappingCache cache;
  CReplyMapping let_go[CReplyMappingCache::kMaxLetGo];
  for (size_t i = 0; i < c.kept.size(); ++i)
    ASSERT_EQ(0u, cache.Keep({FakeMapping(i), c.kept[i]}, let_go));
  CReplyMapping taken{nullptr, 0};
  ASSERT_EQ(c.taken >= 0, cache.Take(c.need, &taken));
  std::vector<size_t> staying;
  for (size_t i = 0; i < c.kept.size(); ++i)
    if (static_cast<int>(i) != c.taken) staying.push_back(i);
  if (c.taken >= 0) {
    EXPECT_EQ(FakeMapping(c.taken), taken.p);
    EXPECT_EQ(c.kept[c.taken], taken.nLength);
  }
  CReplyMapping all[kCachedReplyMappings];
  const size_t n = cache.TakeAll(all);
  EXPECT_EQ(staying, Indices(all, n));
  EXPECT_EQ(0u, cache.Count());
  EXPECT_EQ(0u, cache.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMappingCacheTake,
    ::testing::Values(TakeCase{"Empty", {}, 2 * kMiB, -1},
                      TakeCase{"ExactLength", {4 * kMiB}, 4 * kMiB, 0},
                      TakeCase{"TwiceTheNeed", {8 * kMiB}, 4 * kMiB, 0},
                      TakeCase{"MoreThanTwiceTheNeed", {8 * kMiB}, 4 * kMiB - 1, -1},
                      TakeCase{"TooShort", {4 * kMiB}, 4 * kMiB + 1, -1},
                      TakeCase{"ShortestOfThoseThatFit", {9 * kMiB, 6 * kMiB, 5 * kMiB, 3 * kMiB},
                               4 * kMiB, 2},
                      TakeCase{"OldestOfEqualLength", {6 * kMiB, 6 * kMiB}, 4 * kMiB, 0}),
    [](const ::testing::TestParamInfo<TakeCase> &info) { return info.param.name; });

struct KeepCase {
  const char *name;
  std::vector<size_t> released;  // lengths, in the order they are kept
  std::vector<size_t> kept;      // which stay (indices into released), oldest first
  std::vector<size_t> let_go;    // which are let go, in the order they go
};

void PrintTo(const KeepCase &c, std::ostream *os) { *os << c.name; }

class ReplyMappingCacheKeep : public ::testing::TestWithParam<KeepCase> {};

// The cache holds at most kCachedReplyMappings mappings and kCachedReplyBytes
// in all: the oldest go first to make room, and one longer than the whole
// bound goes at once while the others stay.
TEST_P(ReplyMappingCacheKeep, OldestGoFirstToKeepTheBounds) {
  const KeepCase &c = GetParam();
  static_assert(kCachedReplyMappings == 4 && kCachedReplyBytes == 32 * kMiB,
                "the cases are written for these bounds");
  CReplyMappingCache cache;
  std::vector<size_t> let_go;
  for (size_t i = 0; i < c.released.size(); ++i) {
    CReplyMapping gone[CReplyMappingCache::kMaxLetGo];
    const size_t n = cache.Keep({FakeMapping(i), c.released[i]}, gone);
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(c.released[Indices(gone + j, 1)[0]], gone[j].nLength);
    for (size_t index : Indices(gone, n)) let_go.push_back(index);
    EXPECT_LE(cache.Count(), kCachedReplyMappings);
    EXPECT_LE(cache.Bytes(), kCachedReplyBytes);
  }
  EXPECT_EQ(c.let_go, let_go);
  size_t bytes = 0;
  for (size_t i : c.kept) bytes += c.released[i];
  EXPECT_EQ(c.kept.size(), cache.Count());
  EXPECT_EQ(bytes, cache.Bytes());
  CReplyMapping all[kCachedReplyMappings];
  EXPECT_EQ(c.kept, Indices(all, cache.TakeAll(all)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMappingCacheKeep,
    ::testing::Values(
        KeepCase{"WithinBothBounds", {2 * kMiB, 2 * kMiB, 2 * kMiB, 2 * kMiB}, {0, 1, 2, 3}, {}},
        KeepCase{"MappingBound", std::vector<size_t>(6, 2 * kMiB), {2, 3, 4, 5}, {0, 1}},
        KeepCase{"ByteBound", {12 * kMiB, 12 * kMiB, 12 * kMiB}, {1, 2}, {0}},
        KeepCase{"ExactlyTheByteBound", {kCachedReplyBytes}, {0}, {}},
        KeepCase{"OneLongMakesAllGo", {8 * kMiB, 8 * kMiB, 8 * kMiB, 4 * kMiB, 30 * kMiB}, {4},
                 {0, 1, 2, 3}},
        KeepCase{"LongerThanTheBoundIsNeverKept", {2 * kMiB, kCachedReplyBytes + 1, 2 * kMiB},
                 {0, 2}, {1}}),
    [](const ::testing::TestParamInfo<KeepCase> &info) { return info.param.name; });

// Threads that keep and take mappings at once lose none and get none twice:
// every mapping ends up exactly once among those taken, those let go and
// those still kept, and the bounds hold throughout.
TEST(ReplyMemoryConcurrent, CacheAccountsForEveryMapping) {
  constexpr size_t kThreads = 4;
  constexpr size_t kRounds = 2000;
  CReplyMappingCache cache;
  std::vector<std::vector<size_t>> seen(kThreads);  // taken or let go, per thread
  std::atomic<int> over_bound{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, &seen, &over_bound, t] {
      uint32_t x = static_cast<uint32_t>(t) + 1;
      for (size_t i = 0; i < kRounds; ++i) {
        x = x * 1103515245u + 12345u;
        const size_t length = (1 + (x >> 16) % 12) * kMiB;
        CReplyMapping gone[CReplyMappingCache::kMaxLetGo];
        const size_t n = cache.Keep({FakeMapping(t * kRounds + i), length}, gone);
        for (size_t index : Indices(gone, n)) seen[t].push_back(index);
        CReplyMapping taken;
        if (cache.Take((1 + (x >> 8) % 12) * kMiB, &taken))
          seen[t].push_back(Indices(&taken, 1)[0]);
        if (cache.Count() > kCachedReplyMappings || cache.Bytes() > kCachedReplyBytes) ++over_bound;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(0, over_bound.load());
  CReplyMapping all[kCachedReplyMappings];
  std::vector<size_t> every = Indices(all, cache.TakeAll(all));
  for (const std::vector<size_t> &s : seen) every.insert(every.end(), s.begin(), s.end());
  std::sort(every.begin(), every.end());
  ASSERT_EQ(kThreads * kRounds, every.size()) << "mappings lost or given out twice";
  for (size_t i = 0; i < every.size(); ++i) ASSERT_EQ(i, every[i]) << "mapping " << i;
}

// ---- Released mappings kept for reuse ----

struct ReuseCase {
  const char *name;
  size_t released;  // size of the buffer released first
  size_t wanted;    // size asked for next
  bool reused;      // whether the released mapping serves it
};

void PrintTo(const ReuseCase &c, std::ostream *os) { *os << c.name; }

class ReplyMemoryReuse : public ::testing::TestWithParam<ReuseCase> {};

// A released mapping serves the next buffer it is long enough for, unless it
// is more than twice what that buffer needs.
TEST_P(ReplyMemoryReuse, ReleasedMappingServesTheNextBufferThatFits) {
  const ReuseCase &c = GetParam();
  if (!kSystemMaps) GTEST_SKIP() << "no mappings of their own on this system";
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  ReleaseCachedReplyMemory();
  char *first = AllocReplyMemory(c.released);
  ASSERT_NE(nullptr, first);
  memset(first, 'x', c.released);
  FreeReplyMemory(first);
  EXPECT_EQ(1u, CountCachedReplyMappings());
  EXPECT_NE(0u, MappingOf(first).length) << "kept, not given back";
  char *next = AllocReplyMemory(c.wanted);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(c.reused, next == first);
  EXPECT_EQ(c.reused ? 0u : 1u, CountCachedReplyMappings());
  memset(next, 'y', c.wanted);  // all of it is usable
  EXPECT_EQ('y', next[c.wanted - 1]);
  FreeReplyMemory(next);
  ReleaseCachedReplyMemory();
  EXPECT_EQ(0u, MappingOf(first).length);
  EXPECT_EQ(0u, MappingOf(next).length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMemoryReuse,
    ::testing::Values(ReuseCase{"SameSize", 8 * kMiB + 1, 8 * kMiB + 1, true},
                      ReuseCase{"SmallerInTheSameHugePages", 4 * kMiB, 3 * kMiB, true},
                      ReuseCase{"HalfTheLength", 8 * kMiB, 4 * kMiB, true},
                      ReuseCase{"LessThanHalf", 8 * kMiB, 2 * kMiB + 1, false},
                      ReuseCase{"Longer", 2 * kMiB, 2 * kMiB + 1, false}),
    [](const ::testing::TestParamInfo<ReuseCase> &info) { return info.param.name; });

// The cache holds at most kCachedReplyMappings mappings and kCachedReplyBytes
// in all: the oldest go back to the system first, and a mapping longer than
// the whole bound is never kept.
TEST(ReplyMemoryCache, BoundHoldsOldestGoFirst) {
  if (!kSystemMaps) GTEST_SKIP() << "no mappings of their own on this system";
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  ReleaseCachedReplyMemory();
  const auto release_all = [](const std::vector<size_t> &sizes) {
    std::vector<char *> buffers;
    for (size_t n : sizes) buffers.push_back(AllocReplyMemory(n));
    for (char *p : buffers) FreeReplyMemory(p);
    return buffers;
  };
  // More mappings than the cache keeps: the first ones released are gone.
  std::vector<size_t> small(kCachedReplyMappings + 2, 2 * kMiB);
  std::vector<char *> gone = release_all(small);
  EXPECT_EQ(kCachedReplyMappings, CountCachedReplyMappings());
  for (size_t i = 0; i < gone.size(); ++i)
    EXPECT_EQ(i >= 2, MappingOf(gone[i]).length > 0) << "mapping " << i;
  ReleaseCachedReplyMemory();
  // Three of 12 MiB pass the byte bound: only the last two stay.
  static_assert(kCachedReplyBytes == 32 * kMiB, "three of 12 MiB pass the bound");
  gone = release_all({12 * kMiB, 12 * kMiB, 12 * kMiB});
  EXPECT_EQ(2u, CountCachedReplyMappings());
  EXPECT_EQ(0u, MappingOf(gone[0]).length);
  // (Neighbouring mappings may show as one range.)
  EXPECT_GE(MappingOf(gone[1]).length, 12 * kMiB);
  EXPECT_GE(MappingOf(gone[2]).length, 12 * kMiB);
  // Longer than the whole bound: given back at once, the others kept.
  gone = release_all({kCachedReplyBytes + kMiB});
  EXPECT_EQ(0u, MappingOf(gone[0]).length);
  EXPECT_EQ(2u, CountCachedReplyMappings());
  ReleaseCachedReplyMemory();
  EXPECT_EQ(0u, CountCachedReplyMappings());
}

struct GrowCase {
  const char *name;
  size_t from;
  size_t to;
};

class ReplyMemoryGrow
    : public ::testing::TestWithParam<std::tuple<GrowCase, ReplyMappingUse>> {};

// Growing keeps the bytes written so far, whether the buffer stays where it
// is, moves from new[] to a mapping, or its pages move to a longer mapping;
// the grown buffer is usable to its new end and released like any other.
TEST_P(ReplyMemoryGrow, KeepsTheBytesWritten) {
  const GrowCase &c = std::get<0>(GetParam());
  const ReplyMappingUse use = std::get<1>(GetParam());
  ScopedMappingUse scoped(use);
  ReleaseCachedReplyMemory();
  const size_t before = CountReplyMappings();
  char *p = AllocReplyMemory(c.from);
  ASSERT_NE(nullptr, p);
  const std::string text = Text(c.from, 7);
  memcpy(p, text.data(), c.from);
  char *grown = ResizeReplyMemory(p, c.from, c.to);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(0, memcmp(grown, text.data(), c.from));
  memset(grown + c.from, 'z', c.to - c.from);
  EXPECT_EQ('z', grown[c.to - 1]);
  const bool own = c.to >= kLargeReplyMemory && use == ReplyMappingUse::kAlways && kSystemMaps;
  EXPECT_EQ(before + (own ? 1 : 0), CountReplyMappings());
  if (own) {
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(grown) % kHugePage);
    EXPECT_GE(MappingOf(grown).length, c.to);
  }
  FreeReplyMemory(grown);
  EXPECT_EQ(before, CountReplyMappings());
  ReleaseCachedReplyMemory();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMemoryGrow,
    ::testing::Combine(::testing::Values(GrowCase{"SmallToSmall", 100, 5000},
                                         GrowCase{"SmallToMapping", 64 * 1024, 3 * kMiB},
                                         GrowCase{"WithinItsMapping", kMiB + 1, 2 * kMiB},
                                         GrowCase{"MappingMoves", 2 * kMiB, 9 * kMiB + 5}),
                       ::testing::Values(ReplyMappingUse::kAlways, ReplyMappingUse::kNever)),
    [](const ::testing::TestParamInfo<std::tuple<GrowCase, ReplyMappingUse>> &info) {
      return std::string(std::get<0>(info.param).name) + UseName(std::get<1>(info.param));
    });

// A mapping that grows past its length takes a cached one that fits.
TEST(ReplyMemoryGrowth, TakesACachedMappingThatFits) {
  if (!kSystemMaps) GTEST_SKIP() << "no mappings of their own on this system";
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  ReleaseCachedReplyMemory();
  char *cached = AllocReplyMemory(8 * kMiB);
  FreeReplyMemory(cached);
  char *p = AllocReplyMemory(2 * kMiB);  // too short for the cached one
  ASSERT_NE(cached, p);
  memset(p, 'q', 2 * kMiB);
  char *grown = ResizeReplyMemory(p, 2 * kMiB, 8 * kMiB);
  EXPECT_EQ(cached, grown);
  EXPECT_EQ(std::string(2 * kMiB, 'q'), std::string(grown, 2 * kMiB));
  EXPECT_EQ(1u, CountCachedReplyMappings()) << "the shorter mapping took its place";
  FreeReplyMemory(grown);
  ReleaseCachedReplyMemory();
}

// Threads that allocate, grow and release large buffers at once share the
// cache safely: every buffer keeps what its thread wrote, and afterwards no
// mapping is live and the cache is within its bound.
TEST(ReplyMemoryConcurrent, ThreadsShareTheCache) {
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  ReleaseCachedReplyMemory();
  const size_t before = CountReplyMappings();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < kRounds; ++i) {
        const size_t first = (1 + (t + i) % 3) * kMiB;
        const size_t grown = first * 2 + 4096;
        const char mark = static_cast<char>('a' + t);
        char *p = AllocReplyMemory(first);
        if (p == nullptr) {
          ++wrong[t];
          continue;
        }
        memset(p, mark, first);
        char *q = ResizeReplyMemory(p, first, grown);
        if (q == nullptr) {
          FreeReplyMemory(p);
          ++wrong[t];
          continue;
        }
        memset(q + first, mark, grown - first);
        if (std::count(q, q + grown, mark) != static_cast<std::ptrdiff_t>(grown)) ++wrong[t];
        FreeReplyMemory(q);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
  EXPECT_EQ(before, CountReplyMappings());
  EXPECT_LE(CountCachedReplyMappings(), kCachedReplyMappings);
  ReleaseCachedReplyMemory();
}

// Arrays from new[] (a caller's own buffers given to a manager) are freed as
// such, and null is ignored.
TEST(ReplyMemory, ArraysFromNewAndNullAreReleasedToo) {
  const size_t before = CountReplyMappings();
  FreeReplyMemory(nullptr);
  orvik_free(nullptr);
  FreeReplyMemory(new char[16]);
  for (int i = 0; i < 8; ++i) orvik_free(new char[(i + 1) * kMiB]);
  EXPECT_EQ(before, CountReplyMappings());
}

// The sanitizer sees an overrun past a large buffer as it sees one past a
// new[] array, although the mapping goes on after it.
TEST(ReplyMemoryDeathTest, OverrunPastALargeBufferIsCaught) {
#if defined(ORVIK_TEST_ASAN)
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  char *p = AllocReplyMemory(kMiB + 1);
  ASSERT_NE(nullptr, p);
  volatile char *v = p;
  v[kMiB] = '\0';  // the last byte is the buffer's own
  EXPECT_DEATH(v[kMiB + 1] = 'x', "AddressSanitizer");
  FreeReplyMemory(p);
#else
  GTEST_SKIP() << "only an AddressSanitizer build sees overruns";
#endif
}

// A released mapping waiting for reuse is off-limits like freed memory.
TEST(ReplyMemoryDeathTest, UseOfACachedMappingIsCaught) {
#if defined(ORVIK_TEST_ASAN)
  if (!kSystemMaps) GTEST_SKIP() << "no mappings of their own on this system";
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  ReleaseCachedReplyMemory();
  char *p = AllocReplyMemory(kMiB + 1);
  ASSERT_NE(nullptr, p);
  FreeReplyMemory(p);
  ASSERT_EQ(1u, CountCachedReplyMappings());
  volatile char *v = p;
  EXPECT_DEATH(v[10] = 'x', "AddressSanitizer");
  ReleaseCachedReplyMemory();
#else
  GTEST_SKIP() << "only an AddressSanitizer build sees use after release";
#endif
}

// Three large replies held at once stay intact while later calls run, and
// orvik_query_client_exit gives every mapping back.
TEST(ReplyMemoryQueries, HeldLargeRepliesStayIntactUntilExit) {
  orvik_query_client_exit();
  const size_t before = CountReplyMappings();
  std::vector<std::string> texts = {Text(kMiB, 1), Text(5 * kMiB + 100, 2), Text(3 * kMiB, 3)};
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<const char *> replies;
  for (const std::string &text : texts) {
    servers.push_back(std::make_unique<ScriptedServer>(ScriptedReply::Frame(orvik_test::CompressToBlock(text))));
    replies.push_back(orvik_query_client("big", 0, 30, "127.0.0.1", servers.back()->port()));
    ASSERT_NE(nullptr, replies.back());
  }
  ScriptedServer small_server(ScriptedReply::Frame(orvik_test::CompressToBlock("hi")));
  const char *small = orvik_query_client("small", 0, 30, "127.0.0.1", small_server.port());
  ASSERT_NE(nullptr, small);
  EXPECT_STREQ("hi", small);
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(texts[i].size(), strlen(replies[i])) << "reply " << i;
    EXPECT_TRUE(texts[i] == replies[i]) << "reply " << i;
  }
  const size_t own = HugePagesOffered() ? 1 : 0;
  EXPECT_EQ(before + own * texts.size(), CountReplyMappings());
  EXPECT_FALSE(orvik_query_client_exit());
  EXPECT_EQ(before, CountReplyMappings());
  EXPECT_LE(CountCachedReplyMappings(), kCachedReplyMappings);
}

// A program that releases each reply before its next call gets the next
// large reply in the mapping of the one it released.
TEST(ReplyMemoryQueries, NextLargeReplyReusesTheReleasedOne) {
  if (!kSystemMaps) GTEST_SKIP() << "no mappings of their own on this system";
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  orvik_query_client_exit();
  ReleaseCachedReplyMemory();
  const std::string text = Text(3 * kMiB, 5);
  ScriptedServer server(ScriptedReply::Frame(orvik_test::CompressToBlock(text)));
  const char *first = orvik_query_client("big", 0, 30, "127.0.0.1", server.port());
  ASSERT_NE(nullptr, first);
  EXPECT_FALSE(orvik_query_client_exit());
  EXPECT_EQ(1u, CountCachedReplyMappings());
  const char *second = orvik_query_client("big", 0, 30, "127.0.0.1", server.port());
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(text == second);
  EXPECT_FALSE(orvik_query_client_exit());
  ReleaseCachedReplyMemory();
}

// A large reply from orvik_query belongs to the caller until orvik_free.
TEST(ReplyMemoryQueries, OrvikFreeReleasesALargeReply) {
  const size_t before = CountReplyMappings();
  const std::string text = Text(4 * kMiB + 7, 4);
  ScriptedServer server(ScriptedReply::Frame(orvik_test::CompressToBlock(text)));
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(ORVIK_OK, orvik_query("127.0.0.1", server.port(), "big", 0, 30, 5000, &reply, &len));
  ASSERT_EQ(text.size(), len);
  EXPECT_EQ('\0', reply[len]);
  EXPECT_TRUE(text == std::string(reply, len));
  EXPECT_EQ(before + (HugePagesOffered() ? 1 : 0), CountReplyMappings());
  orvik_free(reply);
  EXPECT_EQ(before, CountReplyMappings());
}

// The trim of the oldest 10,000 replies frees mappings among them and keeps
// the later ones; destroying the manager frees the rest.
TEST(ReplyMemoryManager, TrimAndDestructionReleaseMappings) {
  ScopedMappingUse scoped(ReplyMappingUse::kAlways);
  const size_t before = CountReplyMappings();
  const std::vector<size_t> large = {0, 4999, 9999, 10000, 20001};
  const size_t own = kSystemMaps ? 1 : 0;
  {
    CBufferManager m;
    std::vector<char *> added;
    for (size_t i = 0; i < 20002; ++i) {
      const bool big = std::find(large.begin(), large.end(), i) != large.end();
      char *p = big ? AllocReplyMemory(kMiB + 1) : new char[8];
      ASSERT_NE(nullptr, p);
      p[0] = static_cast<char>('a' + i % 26);
      added.push_back(m.AddBuffer(p));
      if (i == 20000) {
        EXPECT_EQ(before + own * 4, CountReplyMappings());
      }
    }
    // The 20,002nd reply trimmed the first 10,000: three mappings gone.
    ASSERT_EQ(10002u, m.GetBufferCount());
    EXPECT_EQ(before + own * 2, CountReplyMappings());
    EXPECT_EQ(added[10000], m.GetBuffer(0));
    EXPECT_EQ('a' + 10000 % 26, m.GetBuffer(0)[0]);
    EXPECT_EQ(added[20001], m.GetBuffer(10001));
  }
  EXPECT_EQ(before, CountReplyMappings());
}

}  // namespace
