// Reply buffer manager: ownership, the bulk trim of the oldest replies, the
// exit call, and creation of the one manager under racing first calls.
#include <stdio.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BufferManagerAccess.h"
#include "OrvikAgentAPI.h"

namespace {

char *NewReply(size_t i) {
  char *p = new char[24];
  snprintf(p, 24, "r%zu", i);
  return p;
}

// Adds n replies and returns them in order.
std::vector<char *> AddReplies(CBufferManager &m, size_t n) {
  std::vector<char *> added;
  added.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char *p = NewReply(i);
    EXPECT_EQ(p, m.AddBuffer(p));
    added.push_back(p);
  }
  return added;
}

TEST(BufferManager, KeepsRepliesInOrder) {
  CBufferManager m;
  EXPECT_EQ(0u, m.GetBufferCount());
  std::vector<char *> added = AddReplies(m, 3);
  ASSERT_EQ(3u, m.GetBufferCount());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(added[i], m.GetBuffer(i));
  EXPECT_EQ(nullptr, m.GetBuffer(3));
  EXPECT_STREQ("r2", m.GetBuffer(2));
}

struct TrimCase {
  size_t added;
  size_t expected_count;
  size_t first_kept;  // index (among those added) of the first surviving entry
};

class BufferManagerTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(BufferManagerTrim, OldestTenThousandGoOnlyAboveTwentyThousand) {
  const TrimCase &c = GetParam();
  CBufferManager m;
  std::vector<char *> added = AddReplies(m, c.added);
  ASSERT_EQ(c.expected_count, m.GetBufferCount());
  for (size_t i = 0; i < c.expected_count; ++i)
    ASSERT_EQ(added[c.first_kept + i], m.GetBuffer(i)) << "entry " << i;
  EXPECT_STREQ(added.back(), m.GetBuffer(c.expected_count - 1));
}

INSTANTIATE_TEST_SUITE_P(Counts, BufferManagerTrim,
                         ::testing::Values(TrimCase{20000, 20000, 0},
                                           TrimCase{20001, 20001, 0},
                                           TrimCase{20002, 10002, 10000},
                                           TrimCase{30001, 20001, 10000},
                                           TrimCase{30002, 10002, 20000}));

TEST(BufferManager, ReleaseWithoutEnoughEntriesDoesNothing) {
  CBufferManager m;
  std::vector<char *> added = AddReplies(m, 50);
  m.ReleaseBuf(false);
  ASSERT_EQ(50u, m.GetBufferCount());
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(added[i], m.GetBuffer(i));
}

TEST(BufferManager, ReleaseAllFreesEveryBufferAndKeepsSlots) {
  CBufferManager m;
  AddReplies(m, 5);
  m.ReleaseBuf(true);
  // Every buffer freed; with nothing appended meanwhile the slots stay, null.
  ASSERT_EQ(5u, m.GetBufferCount());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(nullptr, m.GetBuffer(i));
  // Still usable afterwards.
  char *p = NewReply(9);
  m.AddBuffer(p);
  EXPECT_EQ(p, m.GetBuffer(5));
  m.ReleaseBuf(true);
  m.ReleaseBuf(true);  // freed entries are not freed again
  EXPECT_EQ(nullptr, m.GetBuffer(5));
}

TEST(QueryClientExit, HarmlessWithoutManagerAndTwice) {
  ASSERT_EQ(nullptr, g_pBufManager);
  EXPECT_FALSE(orvik_query_client_exit());
  EXPECT_EQ(nullptr, g_pBufManager);

  CBufferManager *m = AcquireBufManager();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(m, g_pBufManager);
  EXPECT_EQ(m, AcquireBufManager()) << "one manager per process";
  AddReplies(*m, 3);
  EXPECT_FALSE(orvik_query_client_exit());  // frees the replies and the manager
  EXPECT_EQ(nullptr, g_pBufManager);
  EXPECT_FALSE(orvik_query_client_exit());
  EXPECT_EQ(nullptr, g_pBufManager);

  // A later first use creates a fresh, empty manager.
  m = AcquireBufManager();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0u, m->GetBufferCount());
  orvik_query_client_exit();
}

TEST(BufferManagerConcurrent, AddsFromManyThreadsAreAllKept) {
  CBufferManager m;
  const int kThreads = 8;
  const int kEach = 1000;
  std::vector<std::vector<char *>> mine(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) mine[t].push_back(m.AddBuffer(NewReply(i)));
    });
  }
  for (std::thread &t : threads) t.join();
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), m.GetBufferCount());
  std::set<const char *> held;
  for (size_t i = 0; i < m.GetBufferCount(); ++i) held.insert(m.GetBuffer(i));
  for (const auto &list : mine)
    for (char *p : list) EXPECT_EQ(1u, held.count(p));
}

// A full release started while a bulk trim is under way, and a third thread
// adding replies meanwhile. The full release frees every reply held when it
// starts; the trim takes the oldest 10,000 entries. Neither may free or drop
// a reply added after the full release has begun: once the adding thread
// sees reply 15,000 gone (no trim ever takes it, so only the full release
// frees it), every reply it adds afterwards must survive both. Replies are
// told apart by their text, since freed addresses are reused.
TEST(BufferManagerConcurrent, FullReleaseDuringTrimKeepsLaterReplies) {
  const size_t kLater = 9000;  // stays below a second trim in every order
  auto tagged = [](const char *tag, size_t i) {
    char *p = new char[32];
    snprintf(p, 32, "%s %zu", tag, i);
    return p;
  };
  for (int round = 0; round < 60; ++round) {
    CBufferManager m;
    const std::vector<char *> added = AddReplies(m, 20001);
    const char *watched = added[15000];
    std::atomic<bool> released{false};
    std::thread trimmer([&] { m.AddBuffer(tagged("trimmer", 0)); });  // the 20,002nd: trims
    std::thread releaser([&] {
      while (m.GetBuffer(0) == added[0]) {
      }  // the trim has begun
      m.ReleaseBuf(true);
      released = true;
    });
    // Reply 15,000 sits at index 15,000, or at 5,000 once the trim has
    // dropped the oldest 10,000: gone from both means freed.
    while (!released.load() && (m.GetBuffer(15000) == watched || m.GetBuffer(5000) == watched)) {
    }
    for (size_t i = 0; i < kLater; ++i) m.AddBuffer(tagged("later", i));
    trimmer.join();
    releaser.join();

    std::set<size_t> later_held;
    size_t first_held = 0;
    for (size_t i = 0; i < m.GetBufferCount(); ++i) {
      const char *p = m.GetBuffer(i);
      if (p == nullptr) continue;
      size_t n = 0;
      if (sscanf(p, "later %zu", &n) == 1)
        later_held.insert(n);
      else if (p[0] == 'r')
        ++first_held;
    }
    ASSERT_EQ(0u, first_held) << "round " << round << ": replies held when the full release "
                              << "began were not freed";
    ASSERT_EQ(kLater, later_held.size()) << "round " << round << ": replies added after the full "
                                         << "release began were freed or dropped";
  }
}

// Many threads adding across several trims: no entry is lost or left null
// by a trim, and each thread's surviving replies are its most recent ones.
// Replies are told apart by their text (addresses of freed replies are
// reused by later ones).
TEST(BufferManagerConcurrent, TrimsUnderConcurrentAddsDropOnlyTheOldest) {
  CBufferManager m;
  const int kThreads = 4;
  const size_t kEach = 12000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < kEach; ++i) {
        char *p = new char[24];
        snprintf(p, 24, "%d %zu", t, i);
        m.AddBuffer(p);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  const size_t count = m.GetBufferCount();
  EXPECT_LE(count, 20001u + kThreads);  // adds that overlapped a trim's freeing
  EXPECT_GE(count, 10001u);
  std::vector<std::set<size_t>> held(kThreads);
  for (size_t i = 0; i < count; ++i) {
    const char *p = m.GetBuffer(i);
    ASSERT_NE(nullptr, p) << "entry " << i;
    int t = -1;
    size_t n = 0;
    ASSERT_EQ(2, sscanf(p, "%d %zu", &t, &n)) << p;
    ASSERT_TRUE(t >= 0 && t < kThreads) << p;
    EXPECT_TRUE(held[t].insert(n).second) << "held twice: " << p;
  }
  for (int t = 0; t < kThreads; ++t) {
    if (held[t].empty()) continue;
    // Exactly the replies from the first one held to the last one added.
    EXPECT_EQ(kEach - 1, *held[t].rbegin()) << "thread " << t;
    EXPECT_EQ(kEach - *held[t].begin(), held[t].size()) << "thread " << t;
  }
}

TEST(BufferManagerConcurrent, FirstUsesRacingCreateOneManager) {
  ASSERT_EQ(nullptr, g_pBufManager);
  const int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<CBufferManager *> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      seen[t] = AcquireBufManager();
      seen[t]->AddBuffer(NewReply(static_cast<size_t>(t)));
    });
  }
  for (std::thread &t : threads) t.join();
  ASSERT_NE(nullptr, seen[0]);
  for (CBufferManager *p : seen) EXPECT_EQ(seen[0], p);
  EXPECT_EQ(seen[0], g_pBufManager);
  EXPECT_EQ(static_cast<size_t>(kThreads), g_pBufManager->GetBufferCount());
  orvik_query_client_exit();
}

}  // namespace
