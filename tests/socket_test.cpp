// Socket layer on POSIX sockets: failing calls, resumption after signals,
// partial sends, SIGPIPE safety, and the blocking-mode switches (the loops'
// common cases over TCP are in socket_cycle_test.cpp).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_capture.h"
#include "signal_pelter.h"
#include "scompat.h"

namespace {

// A connected pair of stream sockets, both closed by the destructor.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  ~SocketPair() {
    CloseEnd(0);
    CloseEnd(1);
  }
  void CloseEnd(int i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
  }
};

TEST(RecvCycle, FailingCallIsNotRetried) {
  SocketPair pair;
  ASSERT_EQ(0, setnonblocking(pair.fds[0]));
  char buf[4];
  // Nothing to read on a non-blocking socket: EAGAIN ends the loop at once.
  EXPECT_EQ(-1, RecvCycle(pair.fds[0], buf, 4, 0));
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
  EXPECT_EQ(-1, RecvCycle(-1, buf, 4, 0));
  EXPECT_EQ(EBADF, errno);
}

// A signal every 2 ms while the loops wait: an interrupted call resumes, with
// or without SA_RESTART, and the whole buffer still moves.
class CycleUnderSignals : public ::testing::TestWithParam<bool> {};

TEST_P(CycleUnderSignals, ReceiveResumesAfterInterruption) {
  SocketPair pair;
  const std::string data = "0123456789";
  std::thread peer([&] {
    for (size_t at = 0; at < data.size(); at += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(5, send(pair.fds[1], data.data() + at, 5, 0));
    }
  });
  char buf[10];
  const int before = orvik_test::SignalPelter::Delivered();
  int got;
  {
    orvik_test::SignalPelter pelter(GetParam(), 2);
    got = RecvCycle(pair.fds[0], buf, 10, 0);
  }
  peer.join();
  EXPECT_GT(orvik_test::SignalPelter::Delivered() - before, 10) << "the wait was not interrupted";
  EXPECT_EQ(10, got);
  EXPECT_EQ(data, std::string(buf, 10));
}

TEST_P(CycleUnderSignals, SendResumesAfterInterruption) {
  SocketPair pair;
  std::string data(4u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sender blocks first
    char chunk[65536];
    ssize_t n;
    while ((n = recv(pair.fds[1], chunk, sizeof chunk, 0)) > 0) {
      received.append(chunk, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int sent;
  {
    orvik_test::SignalPelter pelter(GetParam(), 2);
    sent = SendCycle(pair.fds[0], data.data(), static_cast<int>(data.size()), 0);
  }
  shutdown(pair.fds[0], SHUT_WR);
  reader.join();
  EXPECT_EQ(static_cast<int>(data.size()), sent);
  EXPECT_TRUE(received == data);
}

INSTANTIATE_TEST_SUITE_P(Handlers, CycleUnderSignals, ::testing::Values(true, false),
                         [](const auto &info) {
                           return std::string(info.param ? "WithRestart" : "WithoutRestart");
                         });

TEST(SendCycle, FirstSendFailingGivesMinusOne) {
  SocketPair pair;
  pair.CloseEnd(1);
  EXPECT_EQ(-1, SendCycle(pair.fds[0], "abcd", 4, 0));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(-1, SendCycle(-1, "abcd", 4, 0));
  EXPECT_EQ(EBADF, errno);
}

// A send that stops part-way reports the complement of what went through,
// and the peer has received exactly that many bytes.
TEST(SendCycle, PartialSendReportsComplementOfBytesMoved) {
  SocketPair pair;
  ASSERT_EQ(0, setnonblocking(pair.fds[0]));
  std::string data(16 * 1024 * 1024, 'z');
  int result = SendCycle(pair.fds[0], data.data(), static_cast<int>(data.size()), 0);
  ASSERT_LT(result, 0) << "the socket buffer should have filled";
  int moved = ~result;
  EXPECT_GT(moved, 0);
  shutdown(pair.fds[0], SHUT_WR);
  size_t drained = 0;
  char chunk[65536];
  ssize_t n;
  while ((n = recv(pair.fds[1], chunk, sizeof chunk, 0)) > 0) drained += static_cast<size_t>(n);
  EXPECT_EQ(static_cast<size_t>(moved), drained);
}

TEST(SendCycle, ZeroAndNegativeLengths) {
  SocketPair pair;
  EXPECT_EQ(0, SendCycle(pair.fds[0], "", 0, 0));
  char buf[4];
  ASSERT_EQ(1, send(pair.fds[1], "x", 1, 0));  // so the 0-byte receive returns
  EXPECT_EQ(0, RecvCycle(pair.fds[0], buf, 0, 0));
  EXPECT_EQ(-1, SendCycle(pair.fds[0], "abcd", -5, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, RecvCycle(pair.fds[0], buf, -5, 0));
}

// With the default SIGPIPE disposition a plain send() to a closed peer kills
// the process; SendCycle must not.
TEST(SendCycleDeathTest, ClosedPeerDoesNotRaiseSigpipe) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(2);
        close(fds[1]);
        int first = SendCycle(fds[0], "abcd", 4, 0);
        int second = SendCycle(fds[0], "abcd", 4, 0);
        _exit(first == -1 && second == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BlockingMode, NonBlockingThenBlockingRestoresFlags) {
  SocketPair pair;
  int before = fcntl(pair.fds[0], F_GETFL);
  ASSERT_GE(before, 0);
  ASSERT_EQ(0, before & O_NONBLOCK);
  EXPECT_EQ(0, setnonblocking(pair.fds[0]));
  EXPECT_EQ(before | O_NONBLOCK, fcntl(pair.fds[0], F_GETFL));
  EXPECT_EQ(0, setblocking(pair.fds[0]));
  EXPECT_EQ(before, fcntl(pair.fds[0], F_GETFL));
}

// setblocking and setnonblocking report a failure by their result and
// errno, and with one perror line naming the failed call; the library's own
// SetSocketNonBlocking reports it the same way but prints nothing, on either
// stream.
TEST(BlockingMode, BadDescriptorNamesTheFailingCall) {
  for (bool non_blocking : {true, false}) {
    SCOPED_TRACE(non_blocking ? "setnonblocking" : "setblocking");
    orvik_test::FdCapture err(2);
    errno = 0;
    EXPECT_EQ(-1, non_blocking ? setnonblocking(-1) : setblocking(-1));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ("fcntl(sock, GETFL): " + std::string(strerror(EBADF)) + "\n", err.Finish());
  }
}

TEST(BlockingMode, LibrarySwitchFailsSilently) {
  for (bool non_blocking : {true, false}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    orvik_test::FdCapture out(1), err(2);
    const char *call = nullptr;
    errno = 0;
    EXPECT_EQ(-1, SetSocketNonBlocking(-1, non_blocking, &call));
    EXPECT_EQ(EBADF, errno);
    EXPECT_STREQ("fcntl(sock, GETFL)", call);
    EXPECT_EQ(-1, SetSocketNonBlocking(-1, non_blocking));  // the name is optional
    EXPECT_EQ("", err.Finish());
    EXPECT_EQ("", out.Finish());
  }
}

TEST(WinsockNames, StartStopAndLastError) {
  EXPECT_EQ(0, InitSockets());
  EXPECT_EQ(0, WSACleanup());
  errno = ECONNREFUSED;
  EXPECT_EQ(ECONNREFUSED, WSAGetLastError());
  // errno is per thread.
  int other = -1;
  std::thread([&] {
    errno = ETIMEDOUT;
    other = WSAGetLastError();
  }).join();
  EXPECT_EQ(ETIMEDOUT, other);
  EXPECT_EQ(ECONNREFUSED, WSAGetLastError());
}

}  // namespace
