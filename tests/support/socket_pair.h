// A connected pair of loopback TCP sockets for the socket layer's tests, on
// either system.
#ifndef ORVIK_TEST_SOCKET_PAIR_H
#define ORVIK_TEST_SOCKET_PAIR_H

#include "scompat.h"

namespace orvik_test {

#ifdef _WIN32
constexpr int kShutdownSend = SD_SEND;
#else
constexpr int kShutdownSend = SHUT_WR;
#endif

// fds[0] connected to fds[1] over 127.0.0.1 (port chosen by the system); both
// closed by the destructor. Failures are reported as test failures.
struct LoopbackPair {
  SOCKET fds[2] = {INVALID_SOCKET, INVALID_SOCKET};
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair &) = delete;
  LoopbackPair &operator=(const LoopbackPair &) = delete;
  void CloseEnd(int i);
};

}  // namespace orvik_test

#endif  // ORVIK_TEST_SOCKET_PAIR_H
