// A point in time by which a whole exchange must be over. Computed once, at
// the start of a call; every wait of the call is then bounded by what is left
// of it, so a peer that trickles bytes cannot stretch the call.
//
// It may also carry the caller's cancel descriptor: every wait then watches
// it as well, and ends (errno ECANCELED) once it is readable.
#ifndef ORVIK_SOCKET_DEADLINE_H
#define ORVIK_SOCKET_DEADLINE_H

#include <chrono>

#include "SocketPlatform.h"

class CDeadline {
 public:
  // No deadline: waits are unbounded.
  CDeadline() = default;

  // nMs milliseconds from now; 0 or less means no deadline. hCancel:
  // INVALID_SOCKET, or a descriptor whose readability ends every wait.
  static CDeadline After(int nMs, SOCKET hCancel = INVALID_SOCKET) {
    CDeadline d;
    if (nMs > 0) {
      d.m_bSet = true;
      d.m_tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    }
    d.m_hCancel = hCancel;
    return d;
  }

  // True when this deadline ends before other does (one that is not set
  // never ends).
  bool EndsBefore(const CDeadline &other) const {
    return m_bSet && (!other.m_bSet || m_tEnd < other.m_tEnd);
  }

  // Whether waits are bounded, by a time or by a cancel descriptor: the
  // socket's calls must then never block, and each is preceded by a wait.
  bool IsSet() const { return m_bSet || m_hCancel != INVALID_SOCKET; }

  // The cancel descriptor, or INVALID_SOCKET.
  SOCKET CancelSocket() const { return m_hCancel; }

  // The same deadline, watching hCancel (INVALID_SOCKET: none).
  CDeadline WithCancel(SOCKET hCancel) const {
    CDeadline d = *this;
    d.m_hCancel = hCancel;
    return d;
  }

  // The time-out to hand to poll(): -1 without a deadline, 0 once it has
  // passed, otherwise the milliseconds left, rounded up so that a wait never
  // ends just before the deadline.
  int PollTimeout() const {
    if (!m_bSet) return -1;
    const auto left = m_tEnd - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
  }

  bool Passed() const { return m_bSet && Clock::now() >= m_tEnd; }

 private:
  using Clock = std::chrono::steady_clock;
  bool m_bSet = false;
  Clock::time_point m_tEnd{};
  SOCKET m_hCancel = INVALID_SOCKET;
};

#endif  // ORVIK_SOCKET_DEADLINE_H
