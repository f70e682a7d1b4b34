// The budget of memory that request bodies may hold at once, charged as
// their bytes arrive, and the line of connections waiting for room in it.
//
// A body's text is read in a window that is charged before it is read: the
// first window is up to kFirstWindow bytes, each next one twice the last,
// up to the text's length (NextWindow). So a body never holds more than
// twice what has arrived, plus kFirstWindow; a length field alone holds
// nothing.
//
// A charge fits when the bytes charged overall stay within the budget and
// those of the connection's source within its share (ClientShares.h); the
// charges of bodies over kSmallBody stay within seven eighths of the budget,
// so the last eighth is always there for short requests. When a charge does not
// fit, the connection waits in line, and is let in oldest first as memory
// is released. Bodies that hold part of the budget while waiting for more
// could wait for one another for ever: so the oldest waiter, one at a time,
// gets an overdraft and reads its whole body past the budget. The memory
// held is therefore at most the budget plus one body.
//
// Not thread-safe: the event loop's alone.
#ifndef ORVIK_SEARCHSERVER_REQUESTMEMORY_H
#define ORVIK_SEARCHSERVER_REQUESTMEMORY_H

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

namespace search_server {

// Bodies up to this size may use the whole budget; larger ones leave it a
// reserve of one eighth.
const size_t kSmallBody = 64u << 10;
// The first window of a body's text.
const size_t kFirstWindow = 1024;

// The window after one of nWindow bytes, for a text of nText bytes.
inline size_t NextWindow(size_t nWindow, size_t nText) {
  return std::min(nText, std::max(kFirstWindow, 2 * nWindow));
}

// Who a charge is for.
struct Charger {
  unsigned long long id;  // the connection
  size_t nBody;           // its body's length
  bool bReserved;         // the first window of a short request from a
                          // maintenance address (maybe a command): never waits
  size_t *pnSourceMemory;  // what its source holds
  size_t *pnCharged;       // what it holds
};

class RequestMemory {
 public:
  RequestMemory(size_t nBudget = 0, size_t nSourceShare = 0)
      : m_nBudget(nBudget), m_nSourceShare(nSourceShare) {}

  // Adds n bytes to the charger's charge and its source's, if they fit, or
  // it holds the overdraft, or the charge is reserved.
  bool Charge(size_t n, const Charger &who);

  // Gives back everything the charger holds, and the overdraft if it holds
  // it.
  void Release(const Charger &who);

  size_t InUse() const { return m_nInUse; }

  // Bytes charged since ResetChargedSince(): how much the heap may have
  // grown meanwhile.
  size_t ChargedSince() const { return m_nChargedSince; }
  void ResetChargedSince() { m_nChargedSince = 0; }

  // Puts the connection (fd, id) at the end of the line of waiters.
  void Wait(int fd, unsigned long long id) {
    m_waiters.emplace_back(fd, id);
    m_bLook = true;
  }

  // What admit(fd, id) says of a waiter.
  enum class Verdict { kGone, kStillWaits, kAdmitted };

  // When memory was released or someone began to wait since the last call,
  // asks admit about every waiter, oldest first, and drops those gone or
  // admitted from the line. The oldest still waiting gets the overdraft if
  // nobody holds it, and is asked again.
  template <typename Admit>
  void AdmitWaiters(Admit &&admit) {
    if (!m_bLook) return;
    m_bLook = false;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
      Verdict v = admit(it->first, it->second);
      if (v == Verdict::kStillWaits && m_nOverdraftId == 0) {
        m_nOverdraftId = it->second;
        v = admit(it->first, it->second);
      }
      if (v == Verdict::kStillWaits) ++it;
      else it = m_waiters.erase(it);
    }
  }

 private:
  size_t m_nBudget;
  size_t m_nSourceShare;
  size_t m_nInUse = 0;
  size_t m_nChargedSince = 0;
  unsigned long long m_nOverdraftId = 0;  // 0: nobody holds it
  bool m_bLook = false;  // the waiters may be let in
  std::deque<std::pair<int, unsigned long long>> m_waiters;  // fd, id
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_REQUESTMEMORY_H
