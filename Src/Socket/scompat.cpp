#include "scompat.h"

#include <stdio.h>
#include <string.h>

int WaitSocket(SOCKET s, short events, const CDeadline &deadline) {
  for (;;) {
    const int n = PollSocket(s, events, deadline.PollTimeout(), deadline.CancelSocket());
    if (n > 0) return 1;
    if (n == 0) {
      SetSocketErrno(ETIMEDOUT);
      return 0;
    }
    if (SocketErrno() != EINTR) return -1;
  }
}

namespace {

// The one loop behind the send and receive cycles. Io moves up to n bytes
// from offset and returns what the system call returned. With a deadline,
// each call is preceded by a wait for the socket to be ready.
template <typename Io>
int MoveCycle(SOCKET s, int len, short events, const CDeadline &deadline, Io io) {
  if (len < 0) {
    SetSocketErrno(EINVAL);
    return ~0;
  }
  int moved = 0;
  do {
    if (deadline.IsSet() && len > 0 && WaitSocket(s, events, deadline) <= 0) return ~moved;
    const int n = static_cast<int>(io(moved, len - moved));
    if (n < 0) {
      const int nErr = SocketErrno();
      if (nErr == EINTR) continue;  // interrupted before anything moved
      // Readiness that went stale before the call: wait again.
      if (deadline.IsSet() && (nErr == EAGAIN || nErr == EWOULDBLOCK)) continue;
      return ~moved;
    }
    if (n == 0 && len > 0) {  // the peer closed the connection
      SetSocketErrno(0);
      return ~moved;
    }
    moved += static_cast<int>(n);
  } while (moved < len);
  return moved;
}

int NoWaitFlag(const CDeadline &deadline) { return deadline.IsSet() ? ORVIK_DONTWAIT_FLAG : 0; }

}  // namespace

int SendCycleUntil(SOCKET s, const char *buf, int len, int flags, const CDeadline &deadline) {
  flags |= ORVIK_SEND_FLAGS | NoWaitFlag(deadline);
  return MoveCycle(s, len, POLLOUT, deadline, [&](int offset, int n) {
    return send(s, buf + offset, static_cast<size_t>(n), flags);
  });
}

int RecvCycleUntil(SOCKET s, char *buf, int len, int flags, const CDeadline &deadline) {
  flags |= NoWaitFlag(deadline);
  return MoveCycle(s, len, POLLIN, deadline, [&](int offset, int n) {
    return recv(s, buf + offset, static_cast<size_t>(n), flags);
  });
}

int RecvSomeUntil(SOCKET s, char *buf, int len, int flags, const CDeadline &deadline) {
  if (len <= 0) {
    SetSocketErrno(EINVAL);
    return ~0;
  }
  flags |= NoWaitFlag(deadline);
  for (;;) {
    const int n = static_cast<int>(recv(s, buf, static_cast<size_t>(len), flags));
    if (n > 0) return n;
    if (n == 0) {  // the peer closed the connection
      SetSocketErrno(0);
      return ~0;
    }
    const int nErr = SocketErrno();
    if (nErr == EINTR) continue;
    if (!deadline.IsSet() || (nErr != EAGAIN && nErr != EWOULDBLOCK)) return ~0;
    if (WaitSocket(s, POLLIN, deadline) <= 0) return ~0;
  }
}

int SendCycle(SOCKET s, const char *buf, int len, int flags) {
  return SendCycleUntil(s, buf, len, flags, CDeadline());
}

int RecvCycle(SOCKET s, char *buf, int len, int flags) {
  return RecvCycleUntil(s, buf, len, flags, CDeadline());
}

namespace {

// SetSocketNonBlocking, and on failure the one line on standard error that
// setblocking and setnonblocking promise: the failed call and the system's
// reason, as perror writes them. The error is kept for the caller.
int SetModeAndReport(SOCKET sock, bool bNonBlocking) {
  const char *sCall = "";
  if (SetSocketNonBlocking(sock, bNonBlocking, &sCall) == 0) return 0;
  const int nErr = SocketErrno();
  fprintf(stderr, "%s: %s\n", sCall, strerror(nErr));
  SetSocketErrno(nErr);
  return -1;
}

}  // namespace

int setblocking(SOCKET sock) { return SetModeAndReport(sock, false); }

int setnonblocking(SOCKET sock) { return SetModeAndReport(sock, true); }
