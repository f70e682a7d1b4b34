#include "Similarity.h"

#include <cstring>

#include "../Chinese/CharClass.h"

namespace {

inline int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// strcasecmp in the "C" locale: bytes compared as unsigned values with ASCII
// capitals folded to small letters.
int CompareIgnoringCase(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (;; ++p, ++q) {
    const int d = FoldAscii(*p) - FoldAscii(*q);
    if (d != 0 || *p == '\0') return d;
  }
}

}  // namespace

double ComputeSim(const char *sStr1, const char *sStr2) {
  const bool empty1 = sStr1 == nullptr || *sStr1 == '\0';
  const bool empty2 = sStr2 == nullptr || *sStr2 == '\0';
  if ((sStr1 == nullptr && sStr2 == nullptr) || (sStr1 != nullptr && sStr2 != nullptr && empty1 && empty2)) {
    return 1.0;
  }
  if (empty1) return 0.5;
  if (empty2) return 0.0;
  if (CompareIgnoringCase(sStr1, sStr2) == 0) return 1.0;

  const size_t nLen1 = std::strlen(sStr1);
  const size_t nLen2 = std::strlen(sStr2);
  if (std::strstr(sStr2, sStr1) != nullptr) return static_cast<double>(nLen1) / static_cast<double>(nLen2);

  double score = 0.0;
  size_t j = 0;  // offset in sStr2 of the previous match
  char ch[3];
  for (size_t i = 0, n; i < nLen1; i += n) {
    n = Getchar(sStr1 + i, ch);
    const char *found = std::strstr(sStr2 + j, ch);
    if (found != nullptr) {
      const size_t p = static_cast<size_t>(found - sStr2);
      score += (p == j + n) ? static_cast<double>(n) : 0.9 * static_cast<double>(n);
      j = p;
    } else if (std::strstr(sStr2, ch) != nullptr) {
      score += 0.6 * static_cast<double>(n);
    }
  }
  return (score / static_cast<double>(nLen2)) * score / static_cast<double>(nLen1);
}

size_t MaxPrefix(const char *sWord1, const char *sWord2) {
  size_t n = 0;
  while (sWord1[n] != '\0' && sWord1[n] == sWord2[n]) ++n;
  return n;
}

namespace {

// The first probe of the binary search over [nStartPos, nEndPos] whose entry
// begins with the first nWordLen bytes of sWord, or -1. The probe is the
// midpoint, rounded down, of the remaining range.
std::int64_t FirstEqualProbe(const char *sWord, size_t nWordLen, const char **pWordList, size_t nStartPos,
                             size_t nEndPos) {
  size_t start = nStartPos;
  size_t end = nEndPos;  // inclusive; the range is empty once start > end
  while (start <= end) {
    const size_t probe = start + (end - start) / 2;
    const int cmp = std::strncmp(sWord, pWordList[probe], nWordLen);
    if (cmp == 0) return static_cast<std::int64_t>(probe);
    if (cmp > 0) {
      start = probe + 1;
    } else {
      if (probe == 0) break;  // the end would fall below index 0
      end = probe - 1;
    }
  }
  return -1;
}

// Byte nAt of an entry, as strncmp orders it.
inline unsigned char ByteAt(const char *sEntry, size_t nAt) {
  return static_cast<unsigned char>(sEntry[nAt]);
}

// First index in [lo, hi) whose byte nAt is above (bAbove) or at least c.
// The entries of the range share their first nAt bytes, so they are sorted
// by byte nAt, an entry that ends there (NUL) first.
size_t FirstByteFrom(const char **pWordList, size_t lo, size_t hi, size_t nAt, unsigned char c,
                     bool bAbove) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const unsigned char b = ByteAt(pWordList[mid], nAt);
    if (b < c || (bAbove && b == c)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

std::int64_t BinaryPrefixSearch(const char *sWord, size_t nWordLen, const char **pWordList, size_t nStartPos,
                                size_t nEndPos) {
  if (pWordList == nullptr) return -1;
  const std::int64_t found = FirstEqualProbe(sWord, nWordLen, pWordList, nStartPos, nEndPos);
  if (found < 0) return -1;
  const size_t probe = static_cast<size_t>(found);
  size_t best = probe;
  size_t bestLen = std::strlen(pWordList[probe]);
  for (size_t k = probe; k > nStartPos && std::strncmp(sWord, pWordList[k - 1], nWordLen) == 0; --k) {
    const size_t len = std::strlen(pWordList[k - 1]);
    if (len < bestLen) {
      best = k - 1;
      bestLen = len;
    }
  }
  for (size_t k = probe + 1; k <= nEndPos && std::strncmp(sWord, pWordList[k], nWordLen) == 0; ++k) {
    const size_t len = std::strlen(pWordList[k]);
    if (len < bestLen) {
      best = k;
      bestLen = len;
    }
  }
  return static_cast<std::int64_t>(best);
}

// Same result as asking BinaryPrefixSearch for each prefix length in turn
// (recording the entries exactly as long as the prefix), in time linear in
// the length of the match: each step looks at one more byte.
//
// For the prefix of length t, the entries that begin with it form one run
// [lo, hi) of the sorted list; it is narrowed from the run of length t - 1
// by comparing byte t - 1 alone. Against that prefix an entry left of the
// run compares below, one right of it above, one inside equal; so the binary
// search BinaryPrefixSearch makes over the whole list is played out on
// positions alone. Its path for length t is the path for t - 1 up to where
// that one stopped (an entry that differs in the first t - 1 bytes compares
// the same way against both prefixes), so it resumes there. The entries
// exactly t bytes long sort first in the run; BinaryPrefixSearch picks the
// probe when it is one of them, else the last of them (the nearest on the
// left), else a longer entry.
size_t MaxMatching(const char *sLine, const char **pWordList, size_t nListSize, std::int64_t *pRuleId) {
  *pRuleId = -1;
  if (pWordList == nullptr || nListSize == 0) return 0;
  size_t matched = 0;
  size_t lo = 0, hi = nListSize;      // the run of entries sharing the prefix
  size_t start = 0, end = nListSize;  // the search's range, end exclusive
  size_t probe = 0;
  bool bHaveProbe = false;  // probe is where the search for the last length stopped
  for (size_t t = 1; sLine[t - 1] != '\0'; ++t) {
    const unsigned char c = static_cast<unsigned char>(sLine[t - 1]);
    lo = FirstByteFrom(pWordList, lo, hi, t - 1, c, false);
    hi = FirstByteFrom(pWordList, lo, hi, t - 1, c, true);
    if (lo == hi) break;  // no entry begins with this prefix, nor with a longer one
    // The run lies inside [start, end), so the search ends on one of its entries.
    if (!bHaveProbe) probe = start + (end - 1 - start) / 2;
    while (probe < lo || probe >= hi) {
      if (probe < lo) {
        start = probe + 1;
      } else {
        end = probe;
      }
      probe = start + (end - 1 - start) / 2;
    }
    bHaveProbe = true;
    const size_t exactEnd = FirstByteFrom(pWordList, lo, hi, t, 1, false);  // entries t bytes long
    if (exactEnd > lo) {
      *pRuleId = static_cast<std::int64_t>(probe < exactEnd ? probe : exactEnd - 1);
      matched = t;
    }
  }
  return matched;
}

int BinarySearch(const char *sVal, const char **sTable, int nTableLen) {
  if (nTableLen <= 0) return -1;
  int start = 0;
  int end = nTableLen - 1;
  while (start <= end) {
    const int probe = start + (end - start) / 2;  // (start + end) / 2 without overflow
    const int cmp = CompareIgnoringCase(sVal, sTable[probe]);
    if (cmp == 0) return probe;
    if (cmp > 0) {
      start = probe + 1;
    } else {
      end = probe - 1;
    }
  }
  return -1;
}

bool IsExists(const char *sElement, const char **pList, int nSize) {
  for (int i = 0; i < nSize; ++i) {
    if (std::strcmp(sElement, pList[i]) == 0) return true;
  }
  return false;
}
