#include "scompat.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#ifndef _WIN32
int InitSockets() { return 0; }


int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }
#endif

namespace {

// The one loop behind SendCycle and RecvCycle. Io moves up to n bytes and
// returns what the system call returned.
template <typename Io>
int MoveCycle(int len, Io io) {
  if (len < 0) {
    errno = EINVAL;
    return ~0;
  }
  int tmp = 0;
  int nbytes = static_cast<int>(io(0, len));
  while (nbytes < len) {
    if (nbytes <= tmp) return ~tmp;  // the last call moved nothing
    tmp = nbytes;
    nbytes += static_cast<int>(io(tmp, len - tmp));
  }
  return nbytes;
}

}  // namespace

int SendCycle(SOCKET s, const char *buf, int len, int flags) {
  return MoveCycle(len, [&](int offset, int n) {
    return send(s, buf + offset, static_cast<size_t>(n),
                flags | ORVIK_SEND_FLAGS);
  });
}

int RecvCycle(SOCKET s, char *buf, int len, int flags) {
  return MoveCycle(len, [&](int offset, int n) {
    return recv(s, buf + offset, static_cast<size_t>(n), flags);
  });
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
