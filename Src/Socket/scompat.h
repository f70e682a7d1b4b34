// Socket layer: Winsock-style names over POSIX sockets (Winsock itself on
// Windows), and two loops that move a whole buffer through a stream socket.
// Errors are told as errno values on both systems (SocketErrno).
//
// Stateless; every function may be called from any thread. Internal to the
// library (not exported). None of these functions ever closes a socket, and
// none prints, except setblocking and setnonblocking (see there).
#ifndef ORVIK_SOCKET_SCOMPAT_H
#define ORVIK_SOCKET_SCOMPAT_H

#include "Deadline.h"
#include "SocketPlatform.h"

// Starts the socket library (nothing to do on POSIX; WSAStartup for Winsock
// 2.2 on Windows, stopped again by WSACleanup); 0 on success. Called at the
// start of every query.
int InitSockets();

// Sends all len bytes of buf, calling send() again for the rest after a
// partial send, and again after a call interrupted by a signal (EINTR).
// Returns len on success. On failure returns the bitwise complement of the
// bytes sent before the failing call (-1 when nothing was sent). Any other
// failing call is not retried (on a non-blocking socket, EAGAIN ends the
// loop). flags go to every send() call (with MSG_NOSIGNAL added). A negative
// len moves nothing and gives -1 with errno EINVAL; a len of 0 makes one call
// for 0 bytes.
int SendCycle(SOCKET s, const char *buf, int len, int flags);

// Receives exactly len bytes into buf, the same loop over recv(). A peer that
// closes the connection early ends the loop like an error, with errno set to
// 0 (whatever an earlier, resumed call left there): the result is the
// complement of the bytes received so far.
//
// On every failure of these loops errno is what the failing step set, read
// by the caller right after the call: 0 when the peer closed the connection,
// ETIMEDOUT when a deadline passed, else the system's error.
int RecvCycle(SOCKET s, char *buf, int len, int flags);

// The same loops with every wait bounded by deadline: before each call the
// socket is polled for what is left of it (interrupted polls resume), and
// the call itself never blocks. When the deadline passes first the result is
// the complement of the bytes moved, with errno ETIMEDOUT. Without a
// deadline these are SendCycle and RecvCycle.
int SendCycleUntil(SOCKET s, const char *buf, int len, int flags,
                   const CDeadline &deadline);
int RecvCycleUntil(SOCKET s, char *buf, int len, int flags,
                   const CDeadline &deadline);

// Receives what has arrived, at most len bytes (len above 0), waiting only
// when nothing has: a first recv() that finds bytes is the only call. With a
// deadline, the call never blocks and an empty socket is waited for within
// what is left of it (interrupted calls and waits resume); without one, the
// call blocks until bytes come. Returns the count received, above 0. On
// failure returns -1, the complement of nothing moved: the peer closed the
// connection (errno 0), the deadline passed (errno ETIMEDOUT), or the
// system's error. A len of 0 or less gives -1 with errno
// EINVAL. On Windows a deadline needs a non-blocking socket, as for the
// cycles.
int RecvSomeUntil(SOCKET s, char *buf, int len, int flags,
                  const CDeadline &deadline);

// Waits until s is ready for events (POLLIN / POLLOUT) or the deadline
// passes, resuming after interruptions. 1: ready (or in error, which the next
// call on the socket reports); 0: the deadline passed (errno ETIMEDOUT);
// -1: poll failed (errno says why), or the deadline's cancel descriptor
// became readable (errno ECANCELED).
int WaitSocket(SOCKET s, short events, const CDeadline &deadline);

// Clear / set O_NONBLOCK on sock (FIONBIO on Windows). 0 on success; -1 on
// failure, SocketErrno telling why. These two, and nothing else in this
// layer, also write one line on standard error when they fail, as perror
// does: the call that failed and the system's reason, e.g.
// "fcntl(sock, GETFL): Bad file descriptor". The library itself never calls
// them (it uses SetSocketNonBlocking, which prints nothing).
int setblocking(SOCKET sock);
int setnonblocking(SOCKET sock);

#endif  // ORVIK_SOCKET_SCOMPAT_H
