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

std::int64_t BinaryPrefixSearch(const char *sWord, size_t nWordLen, const char **pWordList, size_t nStartPos,
                                size_t nEndPos) {
  if (pWordList == nullptr) return -1;
  size_t start = nStartPos;
  size_t end = nEndPos;  // inclusive; the range is empty once start > end
  while (start <= end) {
    const size_t probe = start + (end - start) / 2;
    const int cmp = std::strncmp(sWord, pWordList[probe], nWordLen);
    if (cmp > 0) {
      start = probe + 1;
    } else if (cmp < 0) {
      if (probe == 0) return -1;  // the end would fall below index 0
      end = probe - 1;
    } else {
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
  }
  return -1;
}

size_t MaxMatching(const char *sLine, const char **pWordList, size_t nListSize, std::int64_t *pRuleId) {
  *pRuleId = -1;
  size_t matched = 0;
  if (nListSize == 0) return 0;
  const size_t nLineLen = std::strlen(sLine);
  for (size_t trial = 1; trial <= nLineLen;) {
    const std::int64_t id = BinaryPrefixSearch(sLine, trial, pWordList, 0, nListSize - 1);
    if (id < 0) break;
    const size_t len = std::strlen(pWordList[id]);
    if (len == trial) {
      *pRuleId = id;
      matched = trial;
    }
    trial = len > trial ? len : trial + 1;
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
