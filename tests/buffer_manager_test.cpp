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

// A release asked for while another thread's trim is under way returns at
// once: it must not start a second trim, which would drop another 10,000
// entries. The trim in progress is seen from outside by the oldest entry
// having been freed while the list still has its 20,001 entries.
TEST(BufferManagerConcurrent, ReleaseDuringTrimReturnsAtOnce) {
  bool seen_in_progress = false;
  for (int attempt = 0; attempt < 50 && !seen_in_progress; ++attempt) {
    CBufferManager m;
    std::vector<char *> added = AddReplies(m, 20001);
    char *extra = NewReply(0);
    std::thread trimmer([&] { m.AddBuffer(extra); });
    while (m.GetBuffer(0) == added[0]) {
    }
    if (m.GetBuffer(0) == nullptr && m.GetBufferCount() == 20001) {
      seen_in_progress = true;
      m.ReleaseBuf(false);
      m.AddBuffer(NewReply(1));
    }
    trimmer.join();
    if (seen_in_progress) {
      ASSERT_EQ(10003u, m.GetBufferCount());
      for (size_t i = 0; i < 10001; ++i) ASSERT_EQ(added[10000 + i], m.GetBuffer(i));
    }
  }
  if (!seen_in_progress) GTEST_SKIP() << "never caught a trim in progress";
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
