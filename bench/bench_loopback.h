// A loopback search server for the query benchmarks: 127.0.0.1, a port the
// system chooses, one connection at a time on a thread of its own.
#ifndef ORVIK_BENCH_LOOPBACK_H
#define ORVIK_BENCH_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qlz_blocks.h"
#include "silent_listeners.h"

namespace orvik_bench {

inline bool ReadExactly(int fd, char *buf, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd, buf, n, 0);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

inline bool SendExactly(int fd, const char *buf, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, buf, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    buf += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Serves 127.0.0.1 on its own thread, one connection at a time: reads each
// request frame whole, then hands the connection to `answer`. With several
// ports, the one thread serves them all (servers that differ only in their
// port, for comparing one server with a list of them).
class LoopbackServer {
 public:
  using Answer = std::function<void(int fd, const std::atomic<bool> &stop)>;

  explicit LoopbackServer(Answer answer, int nPorts = 1) : answer_(std::move(answer)) {
    for (int i = 0; i < nPorts; ++i) {
      int port = 0;
      const int fd = orvik_test::BoundLoopbackSocket(&port);
      listen(fd, 128);
      listen_fds_.push_back({fd, POLLIN, 0});
      ports_.push_back(port);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  // Answers every request with one fixed reply frame holding payload.
  static std::unique_ptr<LoopbackServer> Fixed(const std::string &payload, int nPorts = 1) {
    const std::string frame = orvik_test::ReplyFrame(payload);
    return std::make_unique<LoopbackServer>(
        [frame](int fd, const std::atomic<bool> &) { SendExactly(fd, frame.data(), frame.size()); },
        nPorts);
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    for (const pollfd &p : listen_fds_) close(p.fd);
  }
  int port(size_t i = 0) const { return ports_[i]; }

 private:
  void Loop() {
    std::vector<char> body;
    while (!stop_) {
      if (poll(listen_fds_.data(), listen_fds_.size(), 50) <= 0) continue;
      for (const pollfd &p : listen_fds_) {
        if ((p.revents & POLLIN) == 0) continue;
        int fd = accept(p.fd, nullptr, nullptr);
        if (fd < 0) continue;
        uint32_t n = 0;
        if (ReadExactly(fd, reinterpret_cast<char *>(&n), 4)) {
          body.resize(ntohl(n));
          if (ReadExactly(fd, body.data(), body.size())) answer_(fd, stop_);
        }
        close(fd);
      }
    }
  }

  Answer answer_;
  std::vector<pollfd> listen_fds_;
  std::vector<int> ports_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvik_bench

#endif  // ORVIK_BENCH_LOOPBACK_H
