// The socket layer's calls on POSIX sockets.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include "scompat.h"

int InitSockets() { return 0; }

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

int SocketErrno() { return errno; }

// Here a system code already is an errno value, so it passes through unchanged.
int SocketErrnoOf(int nSystemCode) { return nSystemCode; }

int SocketConnectErrno() { return errno; }

void SetSocketErrno(int nErr) { errno = nErr; }

int PollSocket(SOCKET s, short events, int nTimeoutMs, SOCKET hCancel) {
  struct pollfd pfd[2] = {{s, events, 0}, {hCancel, POLLIN, 0}};
  // Without a cancel descriptor only the first entry is passed; a negative nTimeoutMs makes poll
  // wait without limit.
  const int n = poll(pfd, hCancel != INVALID_SOCKET ? 2 : 1, nTimeoutMs);
  // Any event on the cancel descriptor, hangup or error included, gives -1 with ECANCELED, even
  // when s is ready too.
  if (n > 0 && pfd[1].revents != 0 && hCancel != INVALID_SOCKET) {
    errno = ECANCELED;
    return -1;
  }
  return n;
}

SOCKET OpenStreamSocketOf(int nFamily, bool bNonBlocking) {
  int nType = SOCK_STREAM | SOCK_CLOEXEC;
  if (bNonBlocking) nType |= SOCK_NONBLOCK;
  return socket(nFamily, nType, 0);
}

int SetSocketNonBlocking(SOCKET sock, bool bNonBlocking, const char **ppFailedCall) {
  int opts = fcntl(sock, F_GETFL);
  if (opts < 0) {
    if (ppFailedCall != nullptr) *ppFailedCall = "fcntl(sock, GETFL)";
    return -1;
  }
  // The flags are read first so that only O_NONBLOCK changes and the other status flags stay.
  opts = bNonBlocking ? (opts | O_NONBLOCK) : (opts & ~O_NONBLOCK);
  if (fcntl(sock, F_SETFL, opts) < 0) {
    if (ppFailedCall != nullptr) *ppFailedCall = "fcntl(sock, SETFL, opts)";
    return -1;
  }
  return 0;
}
