#include "scompat.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>

#ifndef _WIN32
int InitSockets() { return 0; }


int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }
#endif

int WaitSocket(SOCKET s, short events, const CDeadline &deadline) {
  for (;;) {
    struct pollfd pfd = {s, events, 0};
    const int n = poll(&pfd, 1, deadline.PollTimeout());
    if (n > 0) return 1;
    if (n == 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    if (errno != EINTR) return -1;
  }
}

namespace {

// The one loop behind the send and receive cycles. Io moves up to n bytes
// from offset and returns what the system call returned. With a deadline,
// each call is preceded by a wait for the socket to be ready.
template <typename Io>
int MoveCycle(SOCKET s, int len, short events, const CDeadline &deadline, Io io) {
  if (len < 0) {
    errno = EINVAL;
    return ~0;
  }
  int moved = 0;
  do {
    if (deadline.IsSet() && len > 0 && WaitSocket(s, events, deadline) <= 0) return ~moved;
    const ssize_t n = io(moved, len - moved);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before anything moved
      // Readiness that went stale before the call: wait again.
      if (deadline.IsSet() && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return ~moved;
    }
    if (n == 0 && len > 0) return ~moved;  // the peer closed the connection
    moved += static_cast<int>(n);
  } while (moved < len);
  return moved;
}

int NoWaitFlag(const CDeadline &deadline) { return deadline.IsSet() ? MSG_DONTWAIT : 0; }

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

int SendCycle(SOCKET s, const char *buf, int len, int flags) {
  return SendCycleUntil(s, buf, len, flags, CDeadline());
}

int RecvCycle(SOCKET s, char *buf, int len, int flags) {
  return RecvCycleUntil(s, buf, len, flags, CDeadline());
}

namespace {

int SetNonBlockFlag(SOCKET sock, bool bNonBlocking) {
  int opts = fcntl(sock, F_GETFL);
  if (opts < 0) {
    perror("fcntl(sock, GETFL)");
    return -1;
  }
  opts = bNonBlocking ? (opts | O_NONBLOCK) : (opts & ~O_NONBLOCK);
  if (fcntl(sock, F_SETFL, opts) < 0) {
    perror("fcntl(sock, SETFL, opts)");
    return -1;
  }
  return 0;
}

}  // namespace

int setblocking(SOCKET sock) { return SetNonBlockFlag(sock, false); }

int setnonblocking(SOCKET sock) { return SetNonBlockFlag(sock, true); }
