// The process's record of failing servers and the turn of each list, driven
// with made-up times: back-off lengths, the order a call tries entries in,
// one probe per passed back-off, an even spread.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostList.h"
#include "ServerHealth.h"

namespace {

using Clock = CServerHealth::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<HostEntry> Entries(int n) {
  std::vector<HostEntry> entries(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    entries[static_cast<size_t>(i)].sHost = "h" + std::to_string(i);
    entries[static_cast<size_t>(i)].nPort = 1;
  }
  return entries;
}

std::string Name(int i) { return "h" + std::to_string(i) + ":1"; }

TEST(ServerHealth, BackOffDoublesFromOneSecondUpToThirty) {
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(Clock::duration(seconds(expected[n - 1])), CServerHealth::BackOff(n)) << n;
}

TEST(ServerHealth, EveryEntryOnceHealthyOnesFirstGoingRound) {
  CServerHealth health;
  const auto entries = Entries(5);
  const Clock::time_point t0 = Clock::now();
  health.Failed(Name(1), t0);
  health.Failed(Name(3), t0);
  for (int call = 0; call < 6; ++call) {
    const std::vector<size_t> order = health.Plan("list", entries, t0 + milliseconds(10));
    ASSERT_EQ(5u, order.size());
    const size_t start = order[0];
    ASSERT_TRUE(start == 0 || start == 2 || start == 4) << start;
    // The healthy ones going round from the start, then 1 and 3 going round.
    std::vector<size_t> healthy, skipped;
    for (size_t k = 1; k < 5; ++k) {
      const size_t i = (start + k) % 5;
      (i == 1 || i == 3 ? skipped : healthy).push_back(i);
    }
    std::vector<size_t> expected{start};
    expected.insert(expected.end(), healthy.begin(), healthy.end());
    expected.insert(expected.end(), skipped.begin(), skipped.end());
    EXPECT_EQ(expected, order) << "call " << call;
  }
}

TEST(ServerHealth, CallsSpreadEvenlyOverTheHealthyEntries) {
  CServerHealth health;
  const auto entries = Entries(5);
  const Clock::time_point t0 = Clock::now();
  health.Failed(Name(4), t0);  // its share goes to all the others, not to 0 alone
  std::map<size_t, int> starts;
  for (int call = 0; call < 400; ++call) ++starts[health.Plan("list", entries, t0)[0]];
  EXPECT_EQ((std::map<size_t, int>{{0, 100}, {1, 100}, {2, 100}, {3, 100}}), starts);
  // Another list has a turn of its own: alternating calls do not lock each
  // list onto one entry.
  std::map<size_t, int> a, b;
  for (int call = 0; call < 40; ++call) {
    ++a[health.Plan("a", Entries(2), t0)[0]];
    ++b[health.Plan("b", Entries(2), t0)[0]];
  }
  EXPECT_EQ((std::map<size_t, int>{{0, 20}, {1, 20}}), a);
  EXPECT_EQ((std::map<size_t, int>{{0, 20}, {1, 20}}), b);
}

TEST(ServerHealth, PassedBackOffGivesOneProbeThenTheOutcomeDecides) {
  CServerHealth health;
  const auto entries = Entries(3);
  const Clock::time_point t0 = Clock::now();
  health.Failed(Name(2), t0);
  EXPECT_TRUE(health.IsBackedOff(Name(2), t0 + milliseconds(999)));
  EXPECT_NE(2u, health.Plan("list", entries, t0 + milliseconds(999))[0]);
  // Back-off over: the next call tries it first, the calls after it do not.
  const Clock::time_point t1 = t0 + seconds(1);
  EXPECT_EQ(2u, health.Plan("list", entries, t1)[0]);
  for (int call = 0; call < 5; ++call) EXPECT_NE(2u, health.Plan("list", entries, t1)[0]);
  // The probe failed: two seconds now.
  health.Failed(Name(2), t1);
  EXPECT_TRUE(health.IsBackedOff(Name(2), t1 + milliseconds(1999)));
  EXPECT_FALSE(health.IsBackedOff(Name(2), t1 + seconds(2)));
  // A success forgets every failure: the next failure costs one second again.
  health.Succeeded(Name(2));
  EXPECT_FALSE(health.IsBackedOff(Name(2), t1));
  health.Failed(Name(2), t1);
  EXPECT_FALSE(health.IsBackedOff(Name(2), t1 + seconds(1)));
}

TEST(ServerHealth, AttemptsUnderWayTogetherFailOnce) {
  CServerHealth health;
  const Clock::time_point t0 = Clock::now();
  // Eight attempts started before the entry froze; they fail one by one.
  for (int i = 0; i < 8; ++i) health.Failed(Name(1), t0 + milliseconds(2000 + i), t0);
  EXPECT_TRUE(health.IsBackedOff(Name(1), t0 + milliseconds(2999)));
  EXPECT_FALSE(health.IsBackedOff(Name(1), t0 + milliseconds(3007)));
  // An attempt started after that failure is a new episode: two seconds.
  const Clock::time_point t1 = t0 + milliseconds(3100);
  health.Failed(Name(1), t1 + milliseconds(500), t1);
  EXPECT_TRUE(health.IsBackedOff(Name(1), t1 + milliseconds(2499)));
  EXPECT_FALSE(health.IsBackedOff(Name(1), t1 + milliseconds(2500)));
}

TEST(ServerHealth, EveryEntryBackedOffIsStillTried) {
  CServerHealth health;
  const auto entries = Entries(3);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3; ++i) health.Failed(Name(i), t0);
  std::map<size_t, int> starts;
  for (int call = 0; call < 30; ++call) {
    const std::vector<size_t> order = health.Plan("list", entries, t0 + milliseconds(1));
    ASSERT_EQ(3u, order.size());
    EXPECT_EQ((order[0] + 1) % 3, order[1]);
    EXPECT_EQ((order[0] + 2) % 3, order[2]);
    ++starts[order[0]];
  }
  EXPECT_EQ((std::map<size_t, int>{{0, 10}, {1, 10}, {2, 10}}), starts);
}

}  // namespace
