// Similarity scores and lookups in sorted word lists.
#include "Strings/Similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gb_text.h"
#include "seeded_rng.h"

using orvik_test::ExactText;
using orvik_test::GB;

namespace {

// A word list whose entries each sit in a block of exactly their size, so
// that a read past any entry's NUL is seen by the sanitizer.
class WordList {
 public:
  WordList(std::initializer_list<std::string> words) {
    for (const std::string &w : words) texts_.emplace_back(new ExactText(w));
    for (auto &t : texts_) ptrs_.push_back(t->c());
  }
  const char **get() { return ptrs_.data(); }
  size_t size() const { return ptrs_.size(); }

 private:
  std::vector<std::unique_ptr<ExactText>> texts_;
  std::vector<const char *> ptrs_;
};

TEST(Similarity, NullAndEmptyArgumentsGiveFixedScores) {
  struct Case {
    const char *a, *b;
    double want;
  } cases[] = {
      {nullptr, nullptr, 1.0}, {"", "", 1.0},     {nullptr, "x", 0.5}, {"", "x", 0.5},
      {nullptr, "", 0.5},      {"", nullptr, 0.5}, {"x", "", 0.0},     {"x", nullptr, 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(c.want, ComputeSim(c.a, c.b)) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
  }
}

TEST(Similarity, ScoresCharacterMatchesByPosition) {
  struct Case {
    std::string a, b;
    double want;
  } cases[] = {
      {"Abc", "aBC", 1.0},                    // equal ignoring case
      {"ab", "xaby", 0.5},                    // substring: L1 / L2
      {"ac", "abc", 1.8 * 1.8 / 6},           // 0.9 + 0.9
      {"abc", "xyz", 0.0},
      {"ba", "ab", 1.6 * 1.6 / 4},            // 1.0 + 0.6
      {"aab", "ab", 2.8 * 2.8 / 6},           // above 1.0
      {"Ab", "xab", 0.9 * 0.9 / 6},           // case matters past the equality test: 'A' absent
      {GB("北京"), GB("京北"), 3.2 * 3.2 / 16},  // two-byte characters weigh 2
  };
  for (const Case &c : cases) {
    ExactText a(c.a), b(c.b);
    EXPECT_NEAR(c.want, ComputeSim(a.c(), b.c()), 1e-12) << c.a << " / " << c.b;
  }
  EXPECT_GT(ComputeSim("aab", "ab"), 1.0);
}

TEST(Similarity, MaxPrefixCountsSharedLeadingBytes) {
  struct Case {
    std::string a, b;
    size_t want;
  } cases[] = {
      {"abcd", "abxy", 2}, {"abc", "", 0},   {"", "abc", 0}, {"abc", "abc", 3},
      {"ab", "abc", 2},    {"abc", "ab", 2}, {"\xB1\xB1", "\xB1\xA1", 1},
  };
  for (const Case &c : cases) {
    ExactText a(c.a), b(c.b);
    EXPECT_EQ(c.want, MaxPrefix(a.c(), b.c())) << c.a << " / " << c.b;
  }
}

TEST(PrefixSearch, FindsAShortestEntryWithThePrefix) {
  WordList list = {"ab", "abcd", "abz"};
  struct Case {
    std::string key;
    size_t nLen;
    std::int64_t want;
  } cases[] = {
      {"abq", 2, 0}, {"abz", 3, 2}, {"b", 1, -1}, {"a", 1, 0},
      {"0", 1, -1},  // sorts before every entry
      {"abc", 3, 1}, {"ab", 5, 0},  // key shorter than nWordLen: only equal entries
      {"abcde", 5, -1},
  };
  for (const Case &c : cases) {
    ExactText key(c.key);
    EXPECT_EQ(c.want, BinaryPrefixSearch(key.c(), c.nLen, list.get(), 0, list.size() - 1)) << c.key << "/" << c.nLen;
  }
  EXPECT_EQ(-1, BinaryPrefixSearch("ab", 2, nullptr, 0, 2));
}

TEST(PrefixSearch, TiesGoToProbeThenLeftThenRightWithinTheRange) {
  WordList right = {"abcd", "abz"};
  EXPECT_EQ(1, BinaryPrefixSearch("ab", 2, right.get(), 0, 1));  // shorter entry right of the probe

  // Probe lands on index 2 ("abx"); both neighbours are as short.
  WordList ties = {"aaaa", "abw", "abx", "aby", "b"};
  EXPECT_EQ(2, BinaryPrefixSearch("ab", 2, ties.get(), 0, 4));
  // Probe at 1 ("abvx", length 4): as short as each other are "abv" on the
  // left and "abw" on the right; the left one wins.
  WordList left = {"abv", "abvx", "abw", "abxy", "aby"};
  EXPECT_EQ(0, BinaryPrefixSearch("ab", 2, left.get(), 0, 3));
  // The walk stays within the range given.
  EXPECT_EQ(2, BinaryPrefixSearch("ab", 2, left.get(), 1, 3));
  EXPECT_EQ(-1, BinaryPrefixSearch("ab", 2, left.get(), 3, 2));  // empty range
  EXPECT_EQ(4, BinaryPrefixSearch("aby", 3, left.get(), 4, 4));
}

// Longest-prefix matching as a loop of prefix searches: the shortest entry
// with each prefix, recorded when it is exactly the prefix, the prefix then
// growing to that entry's length.
size_t MatchByPrefixSearch(const char *sLine, const char **list, size_t n, std::int64_t *id) {
  *id = -1;
  size_t matched = 0;
  if (n == 0) return 0;
  for (size_t trial = 1; trial <= std::strlen(sLine);) {
    const std::int64_t at = BinaryPrefixSearch(sLine, trial, list, 0, n - 1);
    if (at < 0) break;
    const size_t len = std::strlen(list[at]);
    if (len == trial) {
      *id = at;
      matched = trial;
    }
    trial = len > trial ? len : trial + 1;
  }
  return matched;
}

TEST(MaxMatch, LongestEntryThatPrefixesTheLine) {
  WordList list = {"a", "abc", "abd", "b"};
  struct Case {
    std::string line;
    size_t want;
    std::int64_t id;
  } cases[] = {
      {"abcde", 3, 1}, {"abx", 1, 0}, {"xyz", 0, -1}, {"b", 1, 3}, {"", 0, -1}, {"ab", 1, 0},
  };
  for (const Case &c : cases) {
    ExactText line(c.line);
    std::int64_t id = 99;
    EXPECT_EQ(c.want, MaxMatching(line.c(), list.get(), list.size(), &id)) << c.line;
    EXPECT_EQ(c.id, id) << c.line;
  }
  std::int64_t id = 99;
  EXPECT_EQ(0u, MaxMatching("abc", list.get(), 0, &id));
  EXPECT_EQ(-1, id);
  // No list at all is taken as an empty one, whatever size comes with it.
  id = 99;
  EXPECT_EQ(0u, MaxMatching("abc", nullptr, 5, &id));
  EXPECT_EQ(-1, id);
}

// Entries a megabyte long, among shorter ones and a duplicate: the match is
// the whole entry, found by looking at each byte of it a bounded number of
// times (the time this takes is in the strings benchmark).
TEST(MaxMatch, MatchesEntriesAMegabyteLong) {
  const std::string big(1000000, 'q');
  const std::string bigger = big + "r";
  std::vector<std::string> words = {"p", "q", "qq", big, big, bigger, "r"};
  std::vector<const char *> list;
  for (const std::string &w : words) list.push_back(w.c_str());
  const struct {
    std::string line;
    size_t want;
  } cases[] = {
      {big, big.size()},                    // the line is the entry itself
      {bigger + "tail", bigger.size()},     // the longer one, then more text
      {big.substr(0, 999999) + "x", 2},     // short of the long entries by one byte
      {"qqr", 2},
  };
  for (const auto &c : cases) {
    std::int64_t id = 99, want = 99;
    const size_t got = MaxMatching(c.line.c_str(), list.data(), list.size(), &id);
    EXPECT_EQ(c.want, got) << c.line.size();
    EXPECT_EQ(c.want, MatchByPrefixSearch(c.line.c_str(), list.data(), list.size(), &want));
    EXPECT_EQ(want, id) << c.line.size();
  }
}

TEST(MaxMatch, JumpsOverLengthsNoEntryCanHaveAndMatchesInsideCharacters) {
  // The shortest entry with prefix "a" is 5 bytes long; lengths 2 to 4 are skipped.
  WordList list = {"aaaaa", "aaaaabbb", "aaaaac"};
  ExactText line("aaaaabbbz");
  std::int64_t id = 99;
  EXPECT_EQ(8u, MaxMatching(line.c(), list.get(), list.size(), &id));
  EXPECT_EQ(1, id);

  // Byte lengths: an entry ending inside a two-byte character matches.
  const std::string bei = GB("北");
  WordList half = {bei.substr(0, 1)};
  ExactText gb(GB("北京"));
  EXPECT_EQ(1u, MaxMatching(gb.c(), half.get(), half.size(), &id));
  EXPECT_EQ(0, id);
}

TEST(MaxMatch, AgreesWithPrefixSearchOnListsWithDuplicates) {
  orvik_test::SeededRng rng(12345);
  auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng.Below(n)); };
  auto word = [&below](unsigned maxLen) {
    std::string w;
    for (unsigned i = 0, n = below(maxLen + 1); i < n; ++i) w += static_cast<char>('a' + below(3));
    return w;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> words;
    for (unsigned i = 0, n = 1 + below(40); i < n; ++i) {
      std::string w = word(5);
      if (w.empty()) w = "a";
      words.push_back(w);
      if (below(4) == 0) words.push_back(w);  // duplicates
    }
    std::sort(words.begin(), words.end());
    std::vector<const char *> list;
    for (const std::string &w : words) list.push_back(w.c_str());
    for (int i = 0; i < 50; ++i) {
      const std::string line = word(8);
      std::int64_t want = 99, got = 99;
      const size_t wantLen = MatchByPrefixSearch(line.c_str(), list.data(), list.size(), &want);
      ASSERT_EQ(wantLen, MaxMatching(line.c_str(), list.data(), list.size(), &got)) << line;
      ASSERT_EQ(want, got) << line << " in " << ::testing::PrintToString(words);
    }
  }
}

TEST(CaseSearch, BinarySearchIgnoresAsciiCase) {
  WordList table = {"abc", "DEF", "ghi"};
  struct Case {
    const char *key;
    int want;
  } cases[] = {{"ABC", 0}, {"def", 1}, {"GhI", 2}, {"abd", -1}, {"", -1}, {"zzz", -1}};
  for (const Case &c : cases) EXPECT_EQ(c.want, BinarySearch(c.key, table.get(), 3)) << c.key;
  EXPECT_EQ(-1, BinarySearch("abc", table.get(), 0));
  EXPECT_EQ(-1, BinarySearch("abc", table.get(), -5));
  // Capitals fold to small letters, so '_' (0x5F) sorts before 'a' and 'B'.
  WordList folded = {"_", "a", "B"};
  EXPECT_EQ(0, BinarySearch("_", folded.get(), 3));
  EXPECT_EQ(2, BinarySearch("b", folded.get(), 3));
}

TEST(Membership, IsExistsComparesExactly) {
  WordList list = {"abc", "def"};
  EXPECT_FALSE(IsExists("ABC", list.get(), 2));
  EXPECT_TRUE(IsExists("def", list.get(), 2));
  EXPECT_FALSE(IsExists("def", list.get(), 1));
  EXPECT_FALSE(IsExists("abc", list.get(), 0));
  EXPECT_FALSE(IsExists("abc", list.get(), -1));
}

}  // namespace
