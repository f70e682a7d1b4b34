// A client's connection to a server on 127.0.0.1, for tests and benchmarks.
// POSIX only; header-only, like silent_listeners.h, so that the benchmarks
// use it without the test support library.
#ifndef ORVIK_TEST_LOOPBACK_CLIENT_H
#define ORVIK_TEST_LOOPBACK_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orvik_test {

// A blocking connection to 127.0.0.1:port, or -1. With sFrom, it comes from
// that local address (another address of the loopback net, 127.0.0.2 say,
// which a server takes for another client).
inline int ConnectLoopback(int port, const char *sFrom = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (sFrom != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, sFrom, &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace orvik_test

#endif  // ORVIK_TEST_LOOPBACK_CLIENT_H
