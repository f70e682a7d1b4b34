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

// Order of an entry against the first nLen bytes of sLine taken as a whole
// string (strcmp order).
int CompareToPrefix(const char *sEntry, const char *sLine, size_t nLen) {
  const int cmp = std::strncmp(sEntry, sLine, nLen);
  if (cmp != 0) return cmp;
  return sEntry[nLen] != '\0' ? 1 : 0;
}

// The entry BinaryPrefixSearch gives for the first nLen bytes of sLine when
// it is exactly that prefix, or -1 when no entry is, without walking the
// entries that share the prefix. `probe` is the first equal probe. Entries
// equal to the prefix sort before every longer entry sharing it, so when the
// probe is longer they lie left of it, and the walk's pick among them (the
// nearest to the probe) is the last of them.
std::int64_t ExactPrefixEntry(const char *sLine, size_t nLen, const char **pWordList, size_t probe) {
  if (pWordList[probe][nLen] == '\0') return static_cast<std::int64_t>(probe);
  size_t lo = 0, hi = probe;  // the first index in [lo, hi) above the prefix
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (CompareToPrefix(pWordList[mid], sLine, nLen) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0 && CompareToPrefix(pWordList[lo - 1], sLine, nLen) == 0) return static_cast<std::int64_t>(lo - 1);
  return -1;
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
// (recording the entries exactly as long as the prefix, and skipping to the
// shortest entry's length), but in logarithmic time per length: a prefix no
// entry equals adds nothing whether skipped or tried, and the first prefix
// no entry begins with ends the search either way.
size_t MaxMatching(const char *sLine, const char **pWordList, size_t nListSize, std::int64_t *pRuleId) {
  *pRuleId = -1;
  size_t matched = 0;
  if (nListSize == 0) return 0;
  const size_t nLineLen = std::strlen(sLine);
  for (size_t trial = 1; trial <= nLineLen; ++trial) {
    const std::int64_t probe = FirstEqualProbe(sLine, trial, pWordList, 0, nListSize - 1);
    if (probe < 0) break;
    const std::int64_t exact = ExactPrefixEntry(sLine, trial, pWordList, static_cast<size_t>(probe));
    if (exact >= 0) {
      *pRuleId = exact;
      matched = trial;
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
