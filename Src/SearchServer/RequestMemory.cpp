#include "RequestMemory.h"

namespace search_server {

bool RequestMemory::Charge(size_t n, size_t nBody, unsigned long long id, bool bReserved,
                           size_t *pnCharged) {
  const size_t nLimit = nBody <= kSmallBody ? m_nBudget : m_nBudget - m_nBudget / 8;
  if (m_nInUse + n > nLimit && id != m_nOverdraftId && !bReserved) return false;
  m_nInUse += n;
  *pnCharged += n;
  return true;
}

void RequestMemory::Release(unsigned long long id, size_t *pnCharged) {
  if (id == m_nOverdraftId) {
    m_nOverdraftId = 0;
    m_bLook = true;
  }
  if (*pnCharged == 0) return;
  m_nInUse -= *pnCharged;
  *pnCharged = 0;
  m_bLook = true;
}

}  // namespace search_server
