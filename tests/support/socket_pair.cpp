/*
 * Builds a connected loopback TCP pair: it listens on a port the system chooses, connects one
 * socket to it, accepts the other end and closes the listener. Failed steps become non-fatal test
 * failures.
 */
#include "socket_pair.h"

#include <gtest/gtest.h>

namespace orvik_test {

LoopbackPair::LoopbackPair() {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  EXPECT_EQ(0, listen(listener, 1));
  // The port was left 0 for bind; getsockname reads back the one chosen, which connect then uses.
  EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len));
  fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(0, connect(fds[0], reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  fds[1] = accept(listener, nullptr, nullptr);
  EXPECT_NE(INVALID_SOCKET, fds[1]);
  closesocket(listener);
}

LoopbackPair::~LoopbackPair() {
  CloseEnd(0);
  CloseEnd(1);
}

void LoopbackPair::CloseEnd(int i) {
  if (fds[i] != INVALID_SOCKET) closesocket(fds[i]);
  // Marking the end invalid makes a later CloseEnd, or the destructor after one, do nothing.
  fds[i] = INVALID_SOCKET;
}

}  // namespace orvik_test
