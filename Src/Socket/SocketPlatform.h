// The socket layer's one platform seam: the system headers and the few calls
// whose form differs between POSIX sockets and Winsock. Everything above this
// header is written once, against the names below.
//
//                        POSIX                     Windows (Winsock 2)
//   SOCKET               int                       SOCKET
//   closesocket          close                     closesocket
//   WSAGetLastError      errno                     WSAGetLastError
//   SocketErrno          errno                     the Winsock error as the
//                                                  errno value of the same
//                                                  meaning (WSAETIMEDOUT:
//                                                  ETIMEDOUT, ...)
//   SetSocketErrno       errno = n                 errno = n and the Winsock
//                                                  error of the same meaning
//   PollSocket           poll                      select (a failed connect
//                                                  shows in the except set)
//   OpenStreamSocketOf   SOCK_CLOEXEC [NONBLOCK]   ioctlsocket FIONBIO
//   SetSocketNonBlocking fcntl O_NONBLOCK          ioctlsocket FIONBIO
//   ORVIK_SEND_FLAGS     MSG_NOSIGNAL              0 (no SIGPIPE on Windows)
//   ORVIK_DONTWAIT_FLAG  MSG_DONTWAIT              0: a bounded wait needs a
//                                                  non-blocking socket there
#ifndef ORVIK_SOCKET_SOCKETPLATFORM_H
#define ORVIK_SOCKET_SOCKETPLATFORM_H

#include <errno.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int socklen_t;
// getaddrinfo never reports a system error by this code on Windows.
#ifndef EAI_SYSTEM
#define EAI_SYSTEM (-11)
#endif
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define closesocket(s) close(s)

// Nothing to stop on POSIX; always 0. Called at the end of every query.
int WSACleanup();
// The calling thread's errno.
int WSAGetLastError();
#endif

// Flags every send of this layer adds: on POSIX a send to a peer that has
// gone away fails with EPIPE instead of raising SIGPIPE and killing the
// caller. Windows raises no signal.
#ifdef MSG_NOSIGNAL
#define ORVIK_SEND_FLAGS MSG_NOSIGNAL
#else
#define ORVIK_SEND_FLAGS 0
#endif

// Makes one send or receive call return at once instead of blocking.
#ifdef MSG_DONTWAIT
#define ORVIK_DONTWAIT_FLAG MSG_DONTWAIT
#else
#define ORVIK_DONTWAIT_FLAG 0
#endif

#ifndef POLLIN
#define POLLIN 0x0001
#define POLLOUT 0x0004
#endif

// The calling thread's last socket error as an errno value (EINTR,
// EINPROGRESS, EAGAIN, ETIMEDOUT, ECONNREFUSED, ...). On Windows a connect
// under way (WSAEWOULDBLOCK from connect) reads as EINPROGRESS only through
// SocketConnectErrno.
int SocketErrno();
// The errno value of the same meaning as a system socket error code (what
// SO_ERROR holds): itself on POSIX.
int SocketErrnoOf(int nSystemCode);
// The error of a connect() that just failed: EINPROGRESS when it goes on.
int SocketConnectErrno();
// Sets the calling thread's socket error to the errno value nErr.
void SetSocketErrno(int nErr);

// Waits at most nTimeoutMs (-1: without limit) until s is ready for events
// (POLLIN, POLLOUT; a connect that ended, failed or not, counts as POLLOUT).
// Like poll(): > 0 ready, 0 timed out, < 0 failed (SocketErrno says why;
// EINTR when a signal cut the wait short). With hCancel (not
// INVALID_SOCKET), the wait also ends when hCancel is readable (or closed at
// its other end): -1 with SocketErrno ECANCELED.
int PollSocket(SOCKET s, short events, int nTimeoutMs, SOCKET hCancel = INVALID_SOCKET);

// A new stream socket of nFamily (AF_INET, AF_INET6) that is not inherited
// by child programs, non-blocking when bNonBlocking. INVALID_SOCKET on
// failure.
SOCKET OpenStreamSocketOf(int nFamily, bool bNonBlocking);
// The same for IPv4.
inline SOCKET OpenStreamSocket(bool bNonBlocking) {
  return OpenStreamSocketOf(AF_INET, bNonBlocking);
}

// Sets (bNonBlocking) or clears the non-blocking mode of sock. 0 on success;
// -1 on failure, SocketErrno telling why and, when ppFailedCall is given,
// *ppFailedCall naming the system call that failed (a constant text, e.g.
// "fcntl(sock, GETFL)"). Prints nothing.
int SetSocketNonBlocking(SOCKET sock, bool bNonBlocking, const char **ppFailedCall = nullptr);

#endif  // ORVIK_SOCKET_SOCKETPLATFORM_H
