// search_server's sockets before the loop starts: the address to listen on,
// the listening socket, how many descriptors connections may use, and
// whether a peer is on the loopback net.
//
// Every call that fails names the system call in its error text
// ("bind: Address already in use"). Thread-safe: no state of its own.
#ifndef ORVIK_SEARCHSERVER_SERVERSOCKET_H
#define ORVIK_SEARCHSERVER_SERVERSOCKET_H

#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace search_server {

// The address to listen on: sHost as an IPv4 or IPv6 address, and nPort.
// ("::" is every IPv6 address, and IPv4 too under Linux's default
// net.ipv6.bindv6only=0.) False when sHost is neither.
bool ListenAddress(const std::string &sHost, int nPort, sockaddr_storage *pAddr,
                   socklen_t *pLen);

// True for an IPv4 address in 127.0.0.0/8, or IPv6 ::1 (also IPv4-mapped).
bool IsLoopbackPeer(const sockaddr *addr, socklen_t len);

// True when the two addresses are one IP address (an IPv4 address and its
// IPv4-mapped IPv6 form alike); ports do not count. A peer whose address is
// the connection's local one is on the server's own host.
bool IsSameAddress(const sockaddr_storage &a, const sockaddr_storage &b);

// The address of fd's peer as text ("192.0.2.7", "2001:db8::7"; an
// IPv4-mapped IPv6 address as its IPv4 form); "?" when it cannot be told.
std::string PeerAddressText(int fd);

// Connections that may be open at once: nAsked (0: as many as possible),
// within the descriptor limit (raised to its hard limit) less a margin kept
// for SQLite, logging and the like.
size_t ConnectionCap(size_t nAsked);

// A non-blocking, close-on-exec socket listening on addr, and in *pPort the
// port bound. -1 with sError ("bind: ...") when a call fails; nothing is
// left open then.
int OpenListener(const sockaddr_storage &addr, socklen_t addrLen, int *pPort,
                 std::string &sError);

}  // namespace search_server

#endif  // ORVIK_SEARCHSERVER_SERVERSOCKET_H
