// Loopback listeners that never serve, for failover tests and benchmarks:
// a port with nothing behind it, and a port whose connects go unanswered
// (its accept queue is full, so the system drops new handshakes, as a
// firewall that drops packets would). POSIX only; header-only, so that the
// benchmarks use the same ones without the test support library.
#ifndef ORVIK_TEST_SILENT_LISTENERS_H
#define ORVIK_TEST_SILENT_LISTENERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace orvik_test {

// A socket bound to 127.0.0.1 at a port the system chooses; -1 on failure.
inline int BoundLoopbackSocket(int *pPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *pPort = ntohs(addr.sin_port);
  return fd;
}

// A port on 127.0.0.1 where nothing listens: connecting is refused.
inline int RefusingPort() {
  int port = 0;
  const int fd = BoundLoopbackSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

// A listener that never accepts, its queue filled: a connect to port() is
// neither accepted nor refused until the caller gives up.
class BlackHole {
 public:
  BlackHole() {
    fd_ = BoundLoopbackSocket(&port_);
    if (fd_ < 0 || listen(fd_, 0) != 0) return;
    // Connections until one stays unanswered: the queue is full.
    for (int i = 0; i < 16; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
      fillers_.push_back(c);
      pollfd pfd{c, POLLOUT, 0};
      if (poll(&pfd, 1, 100) == 0) {
        ok_ = true;
        return;
      }
    }
  }
  ~BlackHole() {
    for (int c : fillers_) close(c);
    if (fd_ >= 0) close(fd_);
  }
  BlackHole(const BlackHole &) = delete;
  BlackHole &operator=(const BlackHole &) = delete;

  // False when the system answered every connect (then port() is no black hole).
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_SILENT_LISTENERS_H
