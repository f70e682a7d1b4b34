// The budget of memory that request bodies may hold at once, and the line of
// connections waiting for room in it.
//
// A charge fits when the bytes charged overall stay within the budget; the
// charges of bodies over kSmallBody stay within seven eighths of it, so the
// last eighth is always there for short requests. Charges are released when
// the request is answered or dropped. Waiters are let in oldest first, as far
// as released memory goes.
//
// Not thread-safe: the event loop's alone.
#ifndef ORVIK_SEARCHSERVER_REQUESTMEMORY_H
#define ORVIK_SEARCHSERVER_REQUESTMEMORY_H

#include <cstddef>
#include <deque>
#include <utility>

namespace search_server {

// Bodies up to this size may use the whole budget; larger ones leave it a
// reserve of one eighth.
const size_t kSmallBody = 64u << 10;

class RequestMemory {
 public:
  explicit RequestMemory(size_t nBudget = 0) : m_nBudget(nBudget) {}

  // Adds n bytes to *pnCharged, for a body of nBody bytes, if they fit.
  bool Charge(size_t n, size_t nBody, size_t *pnCharged);

  // Gives back everything *pnCharged holds and sets it to 0.
  void Release(size_t *pnCharged);

  size_t InUse() const { return m_nInUse; }
  size_t Budget() const { return m_nBudget; }

  // Puts the connection (fd, id) at the end of the line of waiters.
  void Wait(int fd, unsigned long long id) { m_waiters.emplace_back(fd, id); }

  // What admit(fd, id) says of a waiter.
  enum class Verdict { kGone, kStillWaits, kAdmitted };

  // When memory was released since the last call, asks admit about every
  // waiter, oldest first, and drops those gone or admitted from the line.
  template <typename Admit>
  void AdmitWaiters(Admit &&admit) {
    if (!m_bFreed) return;
    m_bFreed = false;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
      if (admit(it->first, it->second) == Verdict::kStillWaits) ++it;
      else it = m_waiters.erase(it);
    }
  }

 private:
  size_t m_nBudget;
  size_t m_nInUse = 0;
  bool m_bFreed = false;  // since the waiters were last asked
  std::deque<std::pair<int, unsigned long long>> m_waiters;  // fd, id
};

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_REQUESTMEMORY_H
