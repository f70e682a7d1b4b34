/*
 * Builds what the server's event loop starts from, and reads the peers it accepts. ListenAddress
 * turns a host text and port into a socket address, and OpenListener binds a non-blocking
 * listening socket to it and reads back the port actually bound. ConnectionCap raises the
 * process's soft descriptor limit as a side effect and derives the connection count from it. The
 * peer checks compare IP addresses through their IPv6 form, so an IPv4 peer and its IPv4-mapped
 * form match. Each failing call goes through Fail, which closes the descriptor opened so far.
 */
#include "ServerSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace search_server {

namespace {

// Descriptors kept free for SQLite, logging and the like.
const size_t kDescriptorMargin = 64;

// Raises the soft descriptor limit to the hard one; the soft limit in force.
size_t DescriptorLimit() {
  rlimit lim{};
  // When the limit cannot be read, 1024 is assumed.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // A refused raise keeps the old soft limit, and that is what is returned.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // An unlimited soft limit is taken as 2^20 descriptors, so the arithmetic in ConnectionCap stays
  // finite.
  return lim.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(lim.rlim_cur);
}

// Closes fd and fills sError with "call: reason" (errno as the call left it).
int Fail(int fd, const char *sCall, std::string &sError) {
  // The message is built before close, which may change errno.
  sError = std::string(sCall) + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

bool ListenAddress(const std::string &sHost, int nPort, sockaddr_storage *pAddr,
                   socklen_t *pLen) {
  *pAddr = sockaddr_storage{};
  // The storage is zeroed first, so fields left unset, such as the IPv6 scope id, stay 0; IPv4
  // text is tried before IPv6.
  auto *in4 = reinterpret_cast<sockaddr_in *>(pAddr);
  if (inet_pton(AF_INET, sHost.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(nPort));
    *pLen = sizeof *in4;
    return true;
  }
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(pAddr);
  if (inet_pton(AF_INET6, sHost.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(nPort));
    *pLen = sizeof *in6;
    return true;
  }
  return false;
}

bool IsLoopbackPeer(const sockaddr *addr, socklen_t len) {
  if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    // In ::ffff:a.b.c.d the IPv4 address fills bytes 12-15, so byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

namespace {

// The IPv6 form of addr's IP (IPv4 as IPv4-mapped); false for another family.
bool AsIpv6(const sockaddr_storage &addr, in6_addr *pOut) {
  if (addr.ss_family == AF_INET6) {
    *pOut = reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr;
    return true;
  }
  if (addr.ss_family != AF_INET) return false;
  *pOut = in6_addr{};
  // Bytes 0-9 stay zero, bytes 10 and 11 are 0xFF, and the IPv4 address, already in network order,
  // is copied as is.
  pOut->s6_addr[10] = pOut->s6_addr[11] = 0xFF;
  memcpy(pOut->s6_addr + 12, &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr, 4);
  return true;
}

}  // namespace

bool IsSameAddress(const sockaddr_storage &a, const sockaddr_storage &b) {
  in6_addr x, y;
  // A family other than IPv4 or IPv6 on either side makes the result false.
  return AsIpv6(a, &x) && AsIpv6(b, &y) && memcmp(&x, &y, sizeof x) == 0;
}

std::string PeerAddressText(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  in6_addr a;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || !AsIpv6(peer, &a))
    return "?";
  char text[INET6_ADDRSTRLEN] = "?";
  if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
  else inet_ntop(AF_INET6, &a, text, sizeof text);
  return text;
}

size_t ConnectionCap(size_t nAsked) {
  const size_t nLimit = DescriptorLimit();
  // With a limit of 1024, 960 are usable; with a limit of 100, which is below twice the margin,
  // only 50 are.
  const size_t nUsable = nLimit > 2 * kDescriptorMargin ? nLimit - kDescriptorMargin
                                                        : nLimit / 2;
  return nAsked == 0 ? nUsable : std::min(nAsked, nUsable);
}

int OpenListener(const sockaddr_storage &addr, socklen_t addrLen, int *pPort,
                 std::string &sError) {
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(-1, "socket", sError);
  const int one = 1;
  // Lets a restarted server bind its port again while connections of the previous one linger.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return Fail(fd, "setsockopt(SO_REUSEADDR)", sError);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), addrLen) != 0)
    return Fail(fd, "bind", sError);
  if (listen(fd, SOMAXCONN) != 0) return Fail(fd, "listen", sError);
  // The bound address is read back so that port 0, where the kernel picks the port, still reports
  // the real one.
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLen) != 0)
    return Fail(fd, "getsockname", sError);
  *pPort = ntohs(bound.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                     : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
  return fd;
}

}  // namespace search_server
