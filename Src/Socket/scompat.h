// Socket layer: Winsock-style names over POSIX sockets, and two loops that
// move a whole buffer through a stream socket.
//
// Stateless; every function may be called from any thread. Internal to the
// library (not exported). None of these functions ever closes a socket.
#ifndef ORVIK_SOCKET_SCOMPAT_H
#define ORVIK_SOCKET_SCOMPAT_H

#ifdef _WIN32
#include <winsock2.h>
typedef int socklen_t;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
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

// Starts the socket library (nothing to do on POSIX); 0 on success. Called at
// the start of every query.
int InitSockets();

// Flags every send of this layer adds: a send to a peer that has gone away
// fails with EPIPE instead of raising SIGPIPE and killing the caller.
#ifdef MSG_NOSIGNAL
#define ORVIK_SEND_FLAGS MSG_NOSIGNAL
#else
#define ORVIK_SEND_FLAGS 0
#endif

// Sends all len bytes of buf, calling send() again for the rest after a
// partial send. Returns len on success. On failure returns the bitwise
// complement of the bytes sent before the failing call (-1 when nothing was
// sent). A failing call is never retried, whatever errno says. flags go to
// every send() call (with MSG_NOSIGNAL added). A negative len moves nothing
// and gives -1 with errno EINVAL.
int SendCycle(SOCKET s, const char *buf, int len, int flags);

// Receives exactly len bytes into buf, the same loop over recv(). A peer that
// closes the connection early ends the loop like an error: the result is then
// the complement of the bytes received so far.
int RecvCycle(SOCKET s, char *buf, int len, int flags);

// Clear / set O_NONBLOCK on sock. 0 on success; -1 (after a perror line
// naming the fcntl call that failed) on failure.
int setblocking(SOCKET sock);
int setnonblocking(SOCKET sock);

#endif  // ORVIK_SOCKET_SCOMPAT_H
