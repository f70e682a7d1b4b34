// The cache of released reply mappings: a short array, oldest first.
#include "ReplyMappingCache.h"

bool CReplyMappingCache::Take(size_t nNeed, CReplyMapping *pTaken) {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t nBest = m_nCount;
  for (size_t i = 0; i < m_nCount; ++i) {
    const size_t nLength = m_kept[i].nLength;
    // With nNeed 8 MiB, a 12 MiB mapping fits but a 20 MiB one does not (20 / 2 = 10 > 8). The
    // strict < keeps the earlier, so older, entry among equal lengths.
    const bool bFits = nLength >= nNeed && nLength / 2 <= nNeed;
    if (bFits && (nBest == m_nCount || nLength < m_kept[nBest].nLength)) nBest = i;
  }
  if (nBest == m_nCount) return false;
  *pTaken = Remove(nBest);
  return true;
}

size_t CReplyMappingCache::Keep(CReplyMapping m, CReplyMapping *pLetGo) {
  // Letting an oversized mapping go never takes the lock and leaves the kept ones as they are.
  if (m.nLength > kCachedReplyBytes) {
    pLetGo[0] = m;
    return 1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t nLetGo = 0;
  // This ends at the latest when the cache is empty, since m alone is then within
  // kCachedReplyBytes.
  while (m_nCount == kCachedReplyMappings || m_nBytes + m.nLength > kCachedReplyBytes)
    pLetGo[nLetGo++] = Remove(0);
  m_kept[m_nCount++] = m;
  m_nBytes += m.nLength;
  return nLetGo;
}

size_t CReplyMappingCache::TakeAll(CReplyMapping *pAll) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const size_t nAll = m_nCount;
  for (size_t i = 0; i < nAll; ++i) pAll[i] = m_kept[i];
  m_nCount = 0;
  m_nBytes = 0;
  return nAll;
}

size_t CReplyMappingCache::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nCount;
}

size_t CReplyMappingCache::Bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nBytes;
}

CReplyMapping CReplyMappingCache::Remove(size_t i) {
  const CReplyMapping removed = m_kept[i];
  m_nBytes -= removed.nLength;
  // Shifting keeps the array oldest first, which eviction in Keep and the tie-break in Take rely
  // on.
  for (++i; i < m_nCount; ++i) m_kept[i - 1] = m_kept[i];
  --m_nCount;
  return removed;
}
