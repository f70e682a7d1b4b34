// The socket layer's whole-buffer loops over loopback TCP, the same on every
// system: pieces gathered, early close told by the complement of the bytes
// moved, nothing written past the buffer, a large buffer sent whole.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scompat.h"
#include "socket_pair.h"

namespace {

using orvik_test::kShutdownSend;
using orvik_test::LoopbackPair;

// Sockets started for the whole suite, as a caller of the library does.
class SocketsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(0, InitSockets()); }
  void TearDown() override { WSACleanup(); }
};
const auto *const g_sockets = ::testing::AddGlobalTestEnvironment(new SocketsEnvironment);

struct RecvCase {
  const char *name;
  std::vector<int> pieces;  // the peer writes these sizes, pausing between
  int len;                  // bytes RecvCycle asks for
  int expected;             // its result
};

void PrintTo(const RecvCase &c, std::ostream *os) { *os << c.name; }

class RecvCycleTest : public ::testing::TestWithParam<RecvCase> {};

// The peer writes the pieces one by one with pauses, so the reader sees them
// as separate arrivals, then shuts its sending side.
TEST_P(RecvCycleTest, GathersPiecesAndReportsEarlyClose) {
  const RecvCase &c = GetParam();
  LoopbackPair pair;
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
    shutdown(pair.fds[1], kShutdownSend);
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
                      RecvCase{"WholeAtOnce", {10}, 10, 10},
                      RecvCase{"ClosedAfterThreeOfFour", {3}, 4, -4},
                      RecvCase{"ClosedBeforeAnything", {}, 4, -1},
                      RecvCase{"ClosedAfterTwoPieces", {4, 4}, 10, -9}),
    [](const auto &info) { return std::string(info.param.name); });

// RecvSomeUntil takes what is there without waiting for the rest, waits
// within the deadline when nothing is, and tells a close and a time-out
// apart.
TEST(RecvSomeUntil, TakesWhatHasArrivedAndWaitsOnlyForTheFirstBytes) {
  LoopbackPair pair;
  ASSERT_EQ(0, setnonblocking(pair.fds[0]));  // a deadline needs it on Windows
  std::vector<char> buf(64, 'X');
  const CDeadline deadline = CDeadline::After(5000);

  ASSERT_EQ(3, send(pair.fds[1], "abc", 3, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(3, RecvSomeUntil(pair.fds[0], buf.data(), 10, 0, deadline)) << "not all 10";
  EXPECT_EQ("abc", std::string(buf.data(), 3));

  // Nothing there: waits for the peer's next bytes, and takes no more than len.
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(pair.fds[1], "defghij", 7, 0);
  });
  EXPECT_EQ(4, RecvSomeUntil(pair.fds[0], buf.data(), 4, 0, deadline));
  peer.join();
  EXPECT_EQ("defgX", std::string(buf.data(), 5)) << "wrote past len";
  EXPECT_EQ(3, RecvSomeUntil(pair.fds[0], buf.data(), 64, 0, deadline));

  // Nothing within the deadline.
  SetSocketErrno(0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, RecvSomeUntil(pair.fds[0], buf.data(), 64, 0, CDeadline::After(100)));
  EXPECT_EQ(ETIMEDOUT, SocketErrno());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));

  // The peer closes: -1, errno as it was.
  shutdown(pair.fds[1], kShutdownSend);
  SetSocketErrno(0);
  EXPECT_EQ(-1, RecvSomeUntil(pair.fds[0], buf.data(), 64, 0, deadline));
  EXPECT_EQ(0, SocketErrno());

  EXPECT_EQ(-1, RecvSomeUntil(pair.fds[0], buf.data(), 0, 0, deadline));
  EXPECT_EQ(EINVAL, SocketErrno());
}

// Without a deadline, on a blocking socket, the one call waits for bytes.
TEST(RecvSomeUntil, BlocksWithoutADeadline) {
  LoopbackPair pair;
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(pair.fds[1], "xy", 2, 0);
  });
  char buf[16];
  EXPECT_EQ(2, RecvSomeUntil(pair.fds[0], buf, sizeof buf, 0, CDeadline()));
  peer.join();
  EXPECT_EQ("xy", std::string(buf, 2));
}

TEST(SendCycle, SendsWholeBufferToThePeer) {
  LoopbackPair pair;
  std::string data(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char chunk[8192];
    int n;
    while ((n = static_cast<int>(recv(pair.fds[1], chunk, sizeof chunk, 0))) > 0)
      received.append(chunk, static_cast<size_t>(n));
  });
  EXPECT_EQ(static_cast<int>(data.size()),
            SendCycle(pair.fds[0], data.data(), static_cast<int>(data.size()), 0));
  shutdown(pair.fds[0], kShutdownSend);
  reader.join();
  EXPECT_TRUE(received == data);
}

}  // namespace
