#include "SortedList.h"

#include <climits>
#include <cstdint>

namespace {

// Binary search over the first nLen entries of an ascending table; the probe
// is the midpoint (start + end) / 2, computed without overflow.
template <typename T>
int SearchAscending(T nVal, const T *table, int nLen) {
  int start = 0;
  int end = nLen - 1;
  while (start <= end) {
    const int probe = start + (end - start) / 2;
    if (table[probe] == nVal) return probe;
    if (table[probe] < nVal) {
      start = probe + 1;
    } else {
      end = probe - 1;
    }
  }
  return -1;
}

const size_t kMergeCap = 0x3FFFFFFF;     // no piece and no merged total above it
const size_t kSmallPiece = 0x13FFFFF;    // joins a balanced run without a test

// Whether a piece of nLength bytes may join a run of nTotal bytes whose
// smallest piece has nSmallest bytes.
bool CanJoin(size_t nLength, size_t nTotal, size_t nSmallest, bool bBalanced) {
  if (nLength > kMergeCap || nTotal > kMergeCap || nLength > kMergeCap - nTotal) return false;
  return !bBalanced || nLength <= kSmallPiece || IsBalancedValue(nLength, nSmallest) ||
         IsBalancedValue(nLength, nTotal);
}

}  // namespace

int BinarySearch(int nVal, int *nTable, int nTableLen) {
  if (nTableLen <= 0) return -1;
  return SearchAscending(nVal, nTable, nTableLen);
}

int BinarySearch(double nVal, std::vector<double> &vecTable) {
  const size_t n = vecTable.size() < static_cast<size_t>(INT_MAX) ? vecTable.size() : INT_MAX;
  return SearchAscending(nVal, vecTable.data(), static_cast<int>(n));
}

int LocateIndex(int nDocID, std::vector<int> &vecMaxDocID) {
  for (size_t i = 0; i < vecMaxDocID.size(); ++i) {
    if (vecMaxDocID[i] >= nDocID) return static_cast<int>(i);
  }
  return -1;
}

bool IsBalancedValue(size_t nVal1, size_t nVal2) {
  if (nVal2 / 10 > nVal1) return false;
  // nVal2 * 10 < nVal1, without wrapping for huge nVal2
  if (nVal2 <= SIZE_MAX / 10 && nVal2 * 10 < nVal1) return false;
  return true;
}

int MergeSelect(std::vector<size_t> &vecLength, int &nSize, bool bBalanced) {
  nSize = 0;
  const size_t n = vecLength.size();
  if (n < 2) return 0;
  size_t best = 0;
  size_t bestCount = 0;  // 0: no start taken yet
  for (size_t i = 0; i + bestCount < n; ++i) {
    size_t total = vecLength[i];
    size_t smallest = total;
    size_t j = i + 1;
    for (; j < n && CanJoin(vecLength[j], total, smallest, bBalanced); ++j) {
      total += vecLength[j];
      if (vecLength[j] < smallest) smallest = vecLength[j];
    }
    const size_t count = j - i;
    if (count > bestCount) {
      best = i;
      bestCount = count;
      if (j == n) break;
    }
  }
  nSize = static_cast<int>(bestCount);
  return static_cast<int>(best);
}

size_t Intersection(std::vector<int> &vecPrevList, std::vector<int> &vecNextList, int nDist,
                    std::vector<int> &vecIntersectList) {
  size_t i = 0, j = 0;
  while (i < vecPrevList.size() && j < vecNextList.size()) {
    // In 64 bits: an element near the int limits never wraps onto another.
    const std::int64_t p = static_cast<std::int64_t>(vecPrevList[i]) + nDist;
    const std::int64_t q = vecNextList[j];
    if (p < q) {
      ++i;
    } else if (p > q) {
      ++j;
    } else {
      vecIntersectList.push_back(vecPrevList[i]);
      ++i;
      ++j;
    }
  }
  return vecIntersectList.size();
}

bool Not(std::vector<int> &vecListA, std::vector<int> &vecListB) {
  // One pass that keeps the survivors in order (equivalent to erasing each
  // removed element where it stands).
  size_t keep = 0, a = 0, b = 0;
  bool removed = false;
  while (a < vecListA.size() && b < vecListB.size()) {
    if (vecListA[a] < vecListB[b]) {
      vecListA[keep++] = vecListA[a++];
    } else if (vecListA[a] > vecListB[b]) {
      ++b;
    } else {
      ++a;
      ++b;
      removed = true;
    }
  }
  while (a < vecListA.size()) vecListA[keep++] = vecListA[a++];
  vecListA.resize(keep);
  return removed;
}
