/*
 * Adds and removes a connection's bytes in the budget and its source's share; a release, or giving
 * up the overdraft, marks the waiters as worth another look.
 */
#include "RequestMemory.h"

namespace search_server {

bool RequestMemory::Charge(size_t n, const Charger &who) {
  // With a budget of 800, a body over kSmallBody may charge up to 700.
  const size_t nLimit = who.nBody <= kSmallBody ? m_nBudget : m_nBudget - m_nBudget / 8;
  const bool bFits = m_nInUse + n <= nLimit && *who.pnSourceMemory + n <= m_nSourceShare;
  if (!bFits && who.id != m_nOverdraftId && !who.bReserved) return false;
  m_nInUse += n;
  m_nChargedSince += n;
  *who.pnSourceMemory += n;
  *who.pnCharged += n;
  return true;
}

void RequestMemory::Release(const Charger &who) {
  if (who.id == m_nOverdraftId) {
    m_nOverdraftId = 0;
    m_bLook = true;
  }
  if (*who.pnCharged == 0) return;
  m_nInUse -= *who.pnCharged;
  *who.pnSourceMemory -= *who.pnCharged;
  *who.pnCharged = 0;
  m_bLook = true;
}

}  // namespace search_server
