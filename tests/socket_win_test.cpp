// Socket layer on Winsock: failures and their complement results, the
// blocking-mode switches, the deadline and wait calls the query call builds
// on, Winsock errors told as errno values, and the Winsock names (the loops'
// common cases are in socket_cycle_test.cpp).
#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_capture.h"
#include "scompat.h"
#include "socket_pair.h"

namespace {

// Winsock held for the whole suite, as a caller of the library holds it.
class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(0, InitSockets()); }
  void TearDown() override { WSACleanup(); }
};
const auto *const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

using SocketPair = orvik_test::LoopbackPair;

TEST(SendCycle, FailuresGiveMinusOneAndTheWinsockError) {
  EXPECT_EQ(-1, SendCycle(INVALID_SOCKET, "abcd", 4, 0));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  char buf[4];
  EXPECT_EQ(-1, RecvCycle(INVALID_SOCKET, buf, 4, 0));
  EXPECT_EQ(ENOTSOCK, SocketErrno());
  SocketPair pair;
  EXPECT_EQ(-1, SendCycle(pair.fds[0], "abcd", -5, 0));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  EXPECT_EQ(EINVAL, SocketErrno());
  EXPECT_EQ(-1, RecvCycle(pair.fds[0], buf, -5, 0));
  EXPECT_EQ(0, SendCycle(pair.fds[0], "", 0, 0));
}

// Non-blocking: an empty receive ends the loop at once with WSAEWOULDBLOCK;
// back in blocking mode the same call waits for the peer's bytes.
TEST(BlockingMode, NonBlockingThenBlocking) {
  SocketPair pair;
  char buf[4];
  ASSERT_EQ(0, setnonblocking(pair.fds[0]));
  EXPECT_EQ(-1, RecvCycle(pair.fds[0], buf, 4, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  ASSERT_EQ(0, setblocking(pair.fds[0]));
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(pair.fds[1], "wxyz", 4, 0);
  });
  EXPECT_EQ(4, RecvCycle(pair.fds[0], buf, 4, 0));
  peer.join();
  EXPECT_EQ("wxyz", std::string(buf, 4));
}

TEST(BlockingMode, BadSocketNamesTheFailingCall) {
  orvik_test::FdCapture err(2);
  EXPECT_EQ(-1, setnonblocking(INVALID_SOCKET));
  EXPECT_EQ(-1, setblocking(INVALID_SOCKET));
  const std::string text = err.Finish();
  EXPECT_EQ(0u, text.find("ioctlsocket(sock, FIONBIO): ")) << text;
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << "one line per failure: " << text;
}

// The library's own switch reports the failure without printing.
TEST(BlockingMode, LibrarySwitchFailsSilently) {
  orvik_test::FdCapture err(2);
  const char *call = nullptr;
  EXPECT_EQ(-1, SetSocketNonBlocking(INVALID_SOCKET, true, &call));
  EXPECT_NE(0, SocketErrno());
  EXPECT_STREQ("ioctlsocket(sock, FIONBIO)", call);
  EXPECT_EQ("", err.Finish());
}

// A deadline that passes ends the loop with ETIMEDOUT, as on POSIX; the
// bytes that did arrive are counted. The query call's sockets are
// non-blocking when it has a deadline, as here.
TEST(Deadlines, PassedDeadlineIsReportedAsSuch) {
  SocketPair pair;
  ASSERT_EQ(0, setnonblocking(pair.fds[0]));
  ASSERT_EQ(2, send(pair.fds[1], "ab", 2, 0));
  char buf[4];
  EXPECT_EQ(~2, RecvCycleUntil(pair.fds[0], buf, 4, 0, CDeadline::After(100)));
  EXPECT_EQ(ETIMEDOUT, SocketErrno());
  EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
  EXPECT_EQ("ab", std::string(buf, 2));
}

TEST(Deadlines, PollSocketTellsReadyFromTimedOut) {
  SocketPair pair;
  EXPECT_EQ(0, PollSocket(pair.fds[0], POLLIN, 50));  // nothing to read
  EXPECT_GT(PollSocket(pair.fds[0], POLLOUT, 50), 0);  // room to write
  ASSERT_EQ(1, send(pair.fds[1], "x", 1, 0));
  EXPECT_GT(PollSocket(pair.fds[0], POLLIN, 1000), 0);
  EXPECT_EQ(1, WaitSocket(pair.fds[0], POLLIN, CDeadline::After(1000)));
}

// The non-blocking connect the query call uses for its connect time-out: a
// refused connection finishes the wait, and SO_ERROR holds the refusal.
TEST(Deadlines, RefusedNonBlockingConnectEndsTheWait) {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len));
  closesocket(probe);  // a port nobody listens on

  SOCKET s = OpenStreamSocket(true);
  ASSERT_NE(INVALID_SOCKET, s);
  ASSERT_NE(0, connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  EXPECT_EQ(EINPROGRESS, SocketConnectErrno()) << WSAGetLastError();
  EXPECT_EQ(1, WaitSocket(s, POLLOUT, CDeadline::After(10000)));
  int nErr = 0;
  socklen_t nLen = sizeof nErr;
  ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&nErr), &nLen));
  EXPECT_EQ(WSAECONNREFUSED, nErr);
  EXPECT_EQ(ECONNREFUSED, SocketErrnoOf(nErr));
  closesocket(s);
}

// Unlike errno, the Winsock error is only kept until the thread's next system
// call, so it is read right after the call that set it.
TEST(WinsockNames, StartStopAndLastError) {
  EXPECT_EQ(0, InitSockets());
  EXPECT_EQ(0, WSACleanup());
  SetSocketErrno(ECONNREFUSED);
  EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
  EXPECT_EQ(ECONNREFUSED, SocketErrno());
  int other = -1;
  std::thread([&] {
    SetSocketErrno(ETIMEDOUT);
    other = WSAGetLastError();
  }).join();
  EXPECT_EQ(WSAETIMEDOUT, other);
}

}  // namespace
