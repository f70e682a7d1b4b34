// The socket layer's calls on Winsock 2. WSACleanup, WSAGetLastError and
// closesocket are Winsock's own.
#include <errno.h>

#include "scompat.h"

namespace {

// Winsock errors and the errno values of the same meaning.
struct ErrorPair {
  int nWsa;
  int nErrno;
};
const ErrorPair kErrors[] = {
    {WSAEINTR, EINTR},           {WSAEINVAL, EINVAL},
    {WSAEWOULDBLOCK, EAGAIN},    {WSAEINPROGRESS, EINPROGRESS},
    {WSAETIMEDOUT, ETIMEDOUT},   {WSAECONNREFUSED, ECONNREFUSED},
    {WSAECONNRESET, ECONNRESET}, {WSAECONNABORTED, ECONNABORTED},
    {WSAENOBUFS, ENOBUFS},       {WSAENOTSOCK, ENOTSOCK},
    {WSAEBADF, EBADF},           {WSAENETUNREACH, ENETUNREACH},
    {WSAEHOSTUNREACH, EHOSTUNREACH}, {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAEACCES, EACCES},         {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},       {WSAEMFILE, EMFILE},
};

}  // namespace

int InitSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data);
}

int SocketErrnoOf(int nSystemCode) {
  for (const ErrorPair &e : kErrors)
    if (e.nWsa == nSystemCode) return e.nErrno;
  return nSystemCode;  // no errno of that meaning: the Winsock code itself
}

int SocketErrno() {
  const int nWsa = WSAGetLastError();
  return nWsa == 0 ? errno : SocketErrnoOf(nWsa);
}

// A non-blocking connect on Winsock reports WSAEWOULDBLOCK while it goes on.
int SocketConnectErrno() {
  return WSAGetLastError() == WSAEWOULDBLOCK ? EINPROGRESS : SocketErrno();
}

void SetSocketErrno(int nErr) {
  errno = nErr;
  int nWsa = 0;
  for (const ErrorPair &e : kErrors)
    if (e.nErrno == nErr) nWsa = e.nWsa;
  WSASetLastError(nWsa);
}

// select() rather than WSAPoll: a connect that fails shows in the except set,
// which some Windows versions' WSAPoll never reports.
int PollSocket(SOCKET s, short events, int nTimeoutMs, SOCKET hCancel) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  const bool bWrite = (events & POLLOUT) != 0;
  FD_SET(s, bWrite ? &writable : &readable);
  FD_SET(s, &failed);
  if (hCancel != INVALID_SOCKET) FD_SET(hCancel, &readable);
  struct timeval tv;
  tv.tv_sec = nTimeoutMs / 1000;
  tv.tv_usec = (nTimeoutMs % 1000) * 1000;
  const int n = select(0, &readable, &writable, &failed, nTimeoutMs < 0 ? nullptr : &tv);
  if (n == SOCKET_ERROR) return -1;
  if (n > 0 && hCancel != INVALID_SOCKET && FD_ISSET(hCancel, &readable)) {
    SetSocketErrno(ECANCELED);
    return -1;
  }
  return n;
}

// Like socket() (which makes overlapped sockets), but not inherited by
// programs the caller starts later.
SOCKET OpenStreamSocketOf(int nFamily, bool bNonBlocking) {
  SOCKET s = WSASocketW(nFamily, SOCK_STREAM, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET && bNonBlocking) {
    u_long mode = 1;
    if (ioctlsocket(s, FIONBIO, &mode) != 0) {
      const int nWsa = WSAGetLastError();
      closesocket(s);
      WSASetLastError(nWsa);
      return INVALID_SOCKET;
    }
  }
  return s;
}

int SetSocketNonBlocking(SOCKET sock, bool bNonBlocking, const char **ppFailedCall) {
  u_long mode = bNonBlocking ? 1 : 0;
  if (ioctlsocket(sock, FIONBIO, &mode) != 0) {
    if (ppFailedCall != nullptr) *ppFailedCall = "ioctlsocket(sock, FIONBIO)";
    return -1;
  }
  return 0;
}
