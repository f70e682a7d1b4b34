// Socket layer on Winsock: the whole-buffer loops over loopback TCP pairs,
// their complement results on failure, the blocking-mode switches, the
// deadline and wait calls the query call builds on, Winsock errors told as
// errno values, and the Winsock names.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_capture.h"
#include "scompat.h"

namespace {

// Winsock held for the whole suite, as a caller of the library holds it.
class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(0, InitSockets()); }
  void TearDown() override { WSACleanup(); }
};
const auto *const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// A connected pair of loopback TCP sockets, both closed by the destructor.
struct SocketPair {
  SOCKET fds[2] = {INVALID_SOCKET, INVALID_SOCKET};
  SocketPair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    EXPECT_EQ(0, listen(listener, 1));
    EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len));
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(0, connect(fds[0], reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    fds[1] = accept(listener, nullptr, nullptr);
    EXPECT_NE(INVALID_SOCKET, fds[1]);
    closesocket(listener);
  }
  ~SocketPair() {
    CloseEnd(0);
    CloseEnd(1);
  }
  void CloseEnd(int i) {
    if (fds[i] != INVALID_SOCKET) closesocket(fds[i]);
    fds[i] = INVALID_SOCKET;
  }
};

struct RecvCase {
  const char *name;
  std::vector<int> pieces;  // the peer writes these sizes, pausing between
  int len;                  // bytes RecvCycle asks for
  int expected;             // its result
};

void PrintTo(const RecvCase &c, std::ostream *os) { *os << c.name; }

class RecvCycleTest : public ::testing::TestWithParam<RecvCase> {};

TEST_P(RecvCycleTest, GathersPiecesAndReportsEarlyClose) {
  const RecvCase &c = GetParam();
  SocketPair pair;
  std::string sent;
  for (int n : c.pieces)
    for (int i = 0; i < n; ++i) sent.push_back(static_cast<char>('a' + sent.size() % 26));
  std::thread peer([&] {
    size_t at = 0;
    for (int n : c.pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ASSERT_EQ(n, send(pair.fds[1], sent.data() + at, n, 0));
      at += n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    shutdown(pair.fds[1], SD_SEND);
  });
  std::vector<char> buf(c.len + 1, 'X');
  int got = RecvCycle(pair.fds[0], buf.data(), c.len, 0);
  peer.join();
  EXPECT_EQ(c.expected, got);
  size_t moved = got >= 0 ? static_cast<size_t>(got) : static_cast<size_t>(~got);
  EXPECT_EQ(sent.substr(0, moved), std::string(buf.data(), moved));
  EXPECT_EQ('X', buf[c.len]) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RecvCycleTest,
    ::testing::Values(RecvCase{"FourFourTwo", {4, 4, 2}, 10, 10},
                      RecvCase{"ClosedAfterThreeOfFour", {3}, 4, -4},
                      RecvCase{"ClosedBeforeAnything", {}, 4, -1},
                      RecvCase{"ClosedAfterTwoPieces", {4, 4}, 10, -9}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SendCycle, SendsWholeBufferToThePeer) {
  SocketPair pair;
  std::string data(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char chunk[8192];
    int n;
    while ((n = recv(pair.fds[1], chunk, sizeof chunk, 0)) > 0) received.append(chunk, n);
  });
  EXPECT_EQ(static_cast<int>(data.size()),
            SendCycle(pair.fds[0], data.data(), static_cast<int>(data.size()), 0));
  shutdown(pair.fds[0], SD_SEND);
  reader.join();
  EXPECT_TRUE(received == data);
}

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
  EXPECT_NE(std::string::npos, text.find("ioctlsocket(sock, FIONBIO): error ")) << text;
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
