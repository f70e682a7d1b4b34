// Searches and set operations over sorted lists, and the choice of pieces to
// merge.
#include "Strings/SortedList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The cases run against exact, so a probe outside the three entries is reported.
TEST(SortedSearch, IntArrayFindsEqualEntryOrGivesMinusOne) {
  const std::vector<int> table = {1, 3, 5};
  struct Case {
    int key, want;
  } cases[] = {{1, 0}, {3, 1}, {5, 2}, {4, -1}, {0, -1}, {6, -1}, {INT_MIN, -1}, {INT_MAX, -1}};
  // A block of exactly three ints: any probe outside is seen by the sanitizer.
  std::unique_ptr<int[]> exact(new int[3]{1, 3, 5});
  for (const Case &c : cases) EXPECT_EQ(c.want, BinarySearch(c.key, exact.get(), 3)) << c.key;
  // A null table with size 0, and negative sizes down to INT_MIN, must give -1 without touching
  // the table.
  EXPECT_EQ(-1, BinarySearch(1, nullptr, 0));
  EXPECT_EQ(-1, BinarySearch(1, exact.get(), -1));
  EXPECT_EQ(-1, BinarySearch(1, exact.get(), INT_MIN));

  // Every entry of a longer table, present and absent keys between them.
  std::vector<int> big;
  for (int i = 0; i < 1000; ++i) big.push_back(i * 2);
  // Even keys sit at every index and odd keys fall between them. This drives the search down both
  // branches at every depth of a 1000-entry table.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(i, BinarySearch(i * 2, big.data(), 1000));
    ASSERT_EQ(-1, BinarySearch(i * 2 + 1, big.data(), 1000));
  }
  // With equal entries any matching index is accepted, since the test expects no particular one.
  std::vector<int> dups = {2, 2, 2, 2};
  const int at = BinarySearch(2, dups.data(), 4);
  EXPECT_TRUE(at >= 0 && at < 4) << at;
}

TEST(SortedSearch, DoubleVectorUsesExactEquality) {
  std::vector<double> table = {1.0, 3.0, 5.0};
  EXPECT_EQ(2, BinarySearch(5.0, table));
  EXPECT_EQ(0, BinarySearch(1.0, table));
  EXPECT_EQ(-1, BinarySearch(4.0, table));
  // Exact equality means 5.0 + 1e-12 is not 5.0, and NaN equals nothing, so both give -1.
  EXPECT_EQ(-1, BinarySearch(5.0 + 1e-12, table));
  EXPECT_EQ(-1, BinarySearch(std::nan(""), table));
  std::vector<double> empty;
  EXPECT_EQ(-1, BinarySearch(1.0, empty));
}

// Examples: 7 lies between 5 and 10 and gives 1, 11 gives 2, and 25 exceeds the last entry and
// gives -1. INT_MIN gives 0.
TEST(SortedSearch, LocateIndexGivesTheFirstEntryAtLeastTheKey) {
  std::vector<int> segments = {5, 10, 20};
  struct Case {
    int id, want;
  } cases[] = {{7, 1}, {10, 1}, {25, -1}, {5, 0}, {INT_MIN, 0}, {20, 2}, {11, 2}};
  for (const Case &c : cases) EXPECT_EQ(c.want, LocateIndex(c.id, segments)) << c.id;
  std::vector<int> empty;
  EXPECT_EQ(-1, LocateIndex(1, empty));
}

// The bound is not symmetric. 500 against 50 passes and 501 fails, while 0 against 9 passes and 0
// against 10 fails.
TEST(Balance, WithinAFactorOfTenOneWay) {
  // kMax as either argument catches any multiplication by ten that wraps.
  const size_t kMax = std::numeric_limits<size_t>::max();
  struct Case {
    size_t a, b;
    bool want;
  } cases[] = {
      {5, 50, true},     {4, 50, false},   {500, 50, true}, {501, 50, false},
      {0, 9, true},      {0, 10, false},   {0, 0, true},    {1, 0, false},
      {kMax, kMax, true},
      {(size_t{1} << 63) + 1, size_t{1} << 62, true},  // b * 10 must not wrap to 2^63
      {kMax, kMax / 11, false},
  };
  // Both orders of the same pair are not tried, because the rule differs by side.
  for (const Case &c : cases) EXPECT_EQ(c.want, IsBalancedValue(c.a, c.b)) << c.a << " vs " << c.b;
}

// The chosen run's total must stay below 0x40000000. In {0x3FFFFFFF, 1, 2} the first piece cannot
// take the 1, so the run starts at index 1 with count 2.
TEST(Merge, PicksTheLongestMergeableRun) {
  struct Case {
    std::vector<size_t> lengths;
    bool balanced;
    int start, count;
  } cases[] = {
      {{100, 200, 300}, false, 0, 3},
      {{0x3FFFFFFF, 1, 2}, false, 1, 2},
      {{1000, 30000000}, true, 0, 1},
      {{1000, 30000000}, false, 0, 2},
      {{30000000, 1000, 1000, 30000000}, true, 0, 4},
      {{0x40000000, 0x40000000}, false, 0, 1},  // no piece above the cap joins
      {{0x20000000, 0x20000000, 1, 1}, false, 1, 3},  // the total stays within the cap
      {{5, 0x3FFFFFFF, 5, 6, 7}, false, 2, 3},
      {{SIZE_MAX, 1, 1}, false, 1, 2},  // a huge first piece takes no neighbour
      {{1, 1}, false, 0, 2},
      {{0x1400000, 0x1400000, 0x1400000}, true, 0, 3},  // balanced against each other
  };
  for (const Case &c : cases) {
    std::vector<size_t> lengths = c.lengths;
    int nSize = -1;
    // nSize is an out parameter giving the run's length. Starting it at -1 shows it is written on
    // every path.
    EXPECT_EQ(c.start, MergeSelect(lengths, nSize, c.balanced)) << ::testing::PrintToString(c.lengths);
    EXPECT_EQ(c.count, nSize) << ::testing::PrintToString(c.lengths);
  }
  // With fewer than two pieces there is nothing to merge: start 0 and count 0, even when balancing
  // is asked for.
  for (std::vector<size_t> few : {std::vector<size_t>{}, std::vector<size_t>{7}}) {
    int nSize = -1;
    EXPECT_EQ(0, MergeSelect(few, nSize, true));
    EXPECT_EQ(0, nSize);
  }
}

// An element p of prev is appended when p + dist is in next. With prev {1, 4, 7}, next {2, 5, 9}
// and dist 1, 2 and 5 are found but 8 is not, giving {1, 4}.
TEST(SetOps, IntersectionAppendsShiftedMatches) {
  struct Case {
    std::vector<int> prev, next;
    int dist;
    std::vector<int> want;
  } cases[] = {
      {{1, 4, 7}, {2, 5, 9}, 1, {1, 4}},
      {{1, 1, 2}, {2, 3}, 1, {1, 2}},  // each element matches once
      {{}, {1}, 0, {}},
      {{5, 6}, {1, 2}, -4, {5, 6}},
      {{INT_MAX}, {INT_MIN}, 1, {}},  // no wrap-around onto INT_MIN
      {{INT_MAX - 1}, {INT_MAX}, 1, {INT_MAX - 1}},
  };
  for (const Case &c : cases) {
    std::vector<int> prev = c.prev, next = c.next;
    std::vector<int> out = {42};  // appended to, not cleared
    // The return value is out's new size, the pre-existing 42 included.
    EXPECT_EQ(1 + c.want.size(), Intersection(prev, next, c.dist, out));
    std::vector<int> want = {42};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(want, out);
  }
}

// Each element of b removes at most one equal element of a. So {2, 2, 2} takes both 2s from {1, 2,
// 2, 3}, and the third 2 is ignored.
TEST(SetOps, NotRemovesOneForOne) {
  struct Case {
    std::vector<int> a, b, want;
    bool removed;
  } cases[] = {
      {{1, 2, 2, 3}, {2, 3}, {1, 2}, true},
      {{1}, {2}, {1}, false},
      {{1, 2, 2, 3}, {2, 2, 2}, {1, 3}, true},
      {{}, {1}, {}, false},
      {{1, 2}, {}, {1, 2}, false},
      {{1, 5, 9, 12}, {0, 5, 10, 12, 13}, {1, 9}, true},
  };
  for (const Case &c : cases) {
    std::vector<int> a = c.a, b = c.b;
    // The result reports whether anything was removed at all, not how many.
    EXPECT_EQ(c.removed, Not(a, b)) << ::testing::PrintToString(c.a);
    EXPECT_EQ(c.want, a) << ::testing::PrintToString(c.a);
    // b is passed by reference but must come back unchanged.
    EXPECT_EQ(c.b, b);
  }
}

}  // namespace
