#include "RequestMemory.h"

namespace search_server {

bool RequestMemory::Charge(size_t n, size_t nBody, size_t *pnCharged) {
  const size_t nLimit = nBody <= kSmallBody ? m_nBudget : m_nBudget - m_nBudget / 8;
  if (m_nInUse + n > nLimit) return false;
  m_nInUse += n;
  *pnCharged += n;
  return true;
}

void RequestMemory::Release(size_t *pnCharged) {
  if (*pnCharged == 0) return;
  m_nInUse -= *pnCharged;
  *pnCharged = 0;
  m_bFreed = true;
}

}  // namespace search_server
