// search_server as a program over TCP on 127.0.0.1: queries and commands,
// malformed frames, and clients that try to stop it (slow, silent, many,
// huge queries), and how it stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SearchServer.h"
#include "ServerProtocol.h"
#include "gb_text.h"
#include "process_util.h"
#include "test_paths.h"
#include "OrvikVersion.h"

namespace {

using namespace search_server;
using orvik_test::GB;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

// ------------------------------------------------------- the running server

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
    WriteBinaryFile(corpus_.File("tea2.txt"), "More tea\nBlack tea.\n");
    WriteBinaryFile(corpus_.File("bj.txt"), GB("北京\n北京烤鸭。\n"));
  }
  std::string Query(const std::string &sText, int *pn, int nCount = 30,
                    int nStart = 0) {
    std::string sReply;
    const std::string f = orvik_test::RawExchange(
        server_.port(), orvik_test::RequestFrame(sText, nStart, nCount));
    EXPECT_TRUE(orvik_test::DecodeReplyFrame(f, pn, &sReply));
    return sReply;
  }
  TempDir corpus_;
  orvik_test::ServerProcess server_;
};

TEST_F(ServerProgramTest, AnswersQueriesAndCommands) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  int n = 0;
  std::string r = Query("<index><no>1</no><cmd>tea</cmd></index>", &n);
  EXPECT_GT(n, 0);
  EXPECT_NE(r.find("<id>tea.txt</id>"), std::string::npos) << r;

  // Start and page count travel in the frame.
  r = Query("<index><no>1</no><cmd>tea</cmd></index>", &n, 1, 1);
  EXPECT_NE(r.find("<total>2</total><start>1</start><count>1</count><doc>"),
            std::string::npos) << r;
  EXPECT_EQ(r.find("<doc>"), r.rfind("<doc>"));

  r = Query("<index><no>1</no><cmd>[CMD] RELOAD </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, "reloaded 3 documents\n");

  r = Query("<index><no>1</no><cmd>[CMD] NOPE </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, "error: unknown command NOPE\n");

  r = Query("<index><no>1</no><cmd>[CMD] VER </cmd></index>", &n);
  EXPECT_LT(n, 0);
  EXPECT_EQ(r, VersionText() + "\n");
}

TEST_F(ServerProgramTest, MalformedFramesAreClosedAndServingGoesOn) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  const std::string good = orvik_test::RequestFrame("tea", 0, 30);
  struct {
    const char *sWhat;
    std::string bytes;
  } cases[] = {
      {"length 11", std::string("\0\0\0\x0b", 4) + std::string(11, '\0')},
      {"length -1", std::string("\xff\xff\xff\xff", 4)},
      {"length 0", std::string(4, '\0')},
      {"over 1 MiB", std::string("\0\x20\0\0", 4) + std::string(1000, 'x')},
      {"text length disagrees",
       std::string("\0\0\0\x10" "\0\0\0\0" "\0\0\0\x1e" "\0\0\0\x09" "abcd", 20)},
      {"truncated body", good.substr(0, good.size() - 2)},
      {"length cut short", std::string("\0\0", 2)},
      {"nothing at all", std::string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    bool bConnected = false;
    const std::string got =
        orvik_test::RawExchange(server_.port(), c.bytes, true, 20, &bConnected);
    EXPECT_TRUE(bConnected);
    EXPECT_EQ(got, "") << "no reply expected";
    int n = 0;
    EXPECT_NE(Query("tea", &n).find("<id>tea.txt</id>"), std::string::npos);
  }
  const std::string sErr = server_.StdErr();
  EXPECT_NE(sErr.find("bad request: body length 11"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("bad request: body length 2097152"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("bad request: text length 9 in a body of 16 bytes"),
            std::string::npos) << sErr;
  EXPECT_NE(sErr.find("connection closed after"), std::string::npos) << sErr;
}

TEST_F(ServerProgramTest, SilentClientIsDroppedWhileOthersAreServed) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "1"}));
  std::string silentGot = "unset";
  std::thread silent([&]() {
    // Sends half a length field and then nothing.
    silentGot = orvik_test::RawExchange(server_.port(), std::string("\0", 1), false, 30);
  });
  int n = 0;
  EXPECT_NE(Query("tea", &n).find("tea.txt"), std::string::npos);
  silent.join();  // returns once the server has closed the connection
  EXPECT_EQ(silentGot, "");
  EXPECT_NE(server_.StdErr().find("bad request: not complete within 1 s"), std::string::npos)
      << server_.StdErr();
}

// A connection to 127.0.0.1:port, or -1.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Connections that each send the first byte of a request and then wait.
struct SlowClients {
  SlowClients(int port, int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = Connect(port);
      if (fd >= 0 && send(fd, "\0", 1, MSG_NOSIGNAL) == 1) fds.push_back(fd);
      else if (fd >= 0) close(fd);
    }
  }
  ~SlowClients() {
    for (int fd : fds) close(fd);
  }
  std::vector<int> fds;
};

TEST_F(ServerProgramTest, SlowClientsDoNotCrowdOutOthers) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  SlowClients slow(server_.port(), 200);
  ASSERT_EQ(slow.fds.size(), 200u);
  for (int i = 0; i < 5; ++i) {
    int n = 0;
    EXPECT_NE(Query("tea", &n).find("<id>tea.txt</id>"), std::string::npos) << i;
  }
}

// One byte every 100 ms keeps every single wait short; the whole request
// must still arrive within the time-out.
TEST_F(ServerProgramTest, DripFedRequestIsCutOffAtItsDeadline) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "1"}));
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  const std::string frame = orvik_test::RequestFrame(std::string(500, 'a'), 0, 30);
  bool bClosed = false;
  for (size_t i = 0; i < 100 && !bClosed; ++i) {  // 10 s of dripping at most
    if (send(fd, frame.data() + i, 1, MSG_NOSIGNAL) != 1) bClosed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char c;
    const ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) bClosed = true;
  }
  close(fd);
  EXPECT_TRUE(bClosed);
  EXPECT_NE(server_.StdErr().find("bad request: not complete within 1 s"), std::string::npos)
      << server_.StdErr();
}

// Over the connection cap, connections wait in the listen queue and are
// served once others close, rather than being refused.
TEST_F(ServerProgramTest, ConnectionsOverTheCapWait) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--max-connections", "10", "--timeout", "2"}));
  SlowClients slow(server_.port(), 20);
  int n = 0;
  EXPECT_NE(Query("tea", &n).find("<id>tea.txt</id>"), std::string::npos);
}

TEST_F(ServerProgramTest, MaximalQueryIsRefusedAndOthersAreServed) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  std::string sHuge = "<index><no>1</no><cmd>";
  while (sHuge.size() < (1u << 20) - 40) sHuge += "a ";
  sHuge += "</cmd></index>";
  std::string sHugeReply;
  std::thread huge([&]() {
    int n = 0;
    sHugeReply = Query(sHuge, &n);
  });
  for (int i = 0; i < 5; ++i) {
    int n = 0;
    EXPECT_NE(Query("tea", &n).find("<id>tea.txt</id>"), std::string::npos) << i;
  }
  huge.join();
  EXPECT_EQ(sHugeReply, "error: query has more than 64 terms\n");
  server_.Signal(SIGTERM);
  EXPECT_EQ(server_.WaitExit(20), 0);
}

TEST_F(ServerProgramTest, ManyClientsAtOnce) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 10; ++i) {
        const std::string q = (i + t) % 2 ? "tea" : GB("北京");
        const std::string f =
            orvik_test::RawExchange(server_.port(), orvik_test::RequestFrame(q, 0, 30));
        if (f.size() > 4 && f[0] == 0) ++ok[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 10) << "client " << t;
}

TEST_F(ServerProgramTest, QuitStopsTheServer) {
  ASSERT_TRUE(server_.Start(corpus_.path()));
  int n = 0;
  EXPECT_EQ(Query("<index><no>1</no><cmd>[CMD] QUIT </cmd></index>", &n),
            "search_server stopping\n");
  EXPECT_LT(n, 0);
  EXPECT_EQ(server_.WaitExit(20), 0);
}

// QUIT, SIGTERM and SIGINT stop the server within its grace time even with
// slow clients connected (the time-out is far longer), and the port file
// goes away.
TEST_F(ServerProgramTest, StopsPromptlyWithSlowClientsConnected) {
  const char *ways[] = {"QUIT", "SIGTERM", "SIGINT"};
  for (const char *sWay : ways) {
    SCOPED_TRACE(sWay);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "600"}));
    SlowClients slow(server.port(), 5);
    ASSERT_EQ(slow.fds.size(), 5u);
    if (std::string(sWay) == "QUIT") {
      std::string sReply;
      int n = 0;
      ASSERT_TRUE(orvik_test::DecodeReplyFrame(
          orvik_test::RawExchange(server.port(), orvik_test::RequestFrame(
                                                     "[CMD] QUIT ", 0, 30)),
          &n, &sReply));
      EXPECT_EQ(sReply, "search_server stopping\n");
    } else {
      server.Signal(std::string(sWay) == "SIGTERM" ? SIGTERM : SIGINT);
    }
    EXPECT_EQ(server.WaitExit(20), 0) << server.StdErr();
    EXPECT_NE(access(server.PortFile().c_str(), F_OK), 0);
  }
}

TEST(ServerProgram, LoopbackPeers) {
  struct {
    const char *sAddr;
    bool bLoopback;
  } cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"10.0.0.1", false},
               {"192.168.1.127", false}, {"::1", true}, {"::ffff:127.0.0.1", true},
               {"::ffff:10.0.0.1", false}, {"fe80::1", false}};
  for (const auto &c : cases) {
    sockaddr_storage ss{};
    socklen_t len;
    if (std::string(c.sAddr).find(':') == std::string::npos) {
      auto *in = reinterpret_cast<sockaddr_in *>(&ss);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.sAddr, &in->sin_addr), 1);
      len = sizeof *in;
    } else {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.sAddr, &in6->sin6_addr), 1);
      len = sizeof *in6;
    }
    EXPECT_EQ(IsLoopbackPeer(reinterpret_cast<sockaddr *>(&ss), len), c.bLoopback) << c.sAddr;
  }
}

TEST(ServerProgram, RefusesAMissingCorpus) {
  TempDir dir;
  const auto r = orvik_test::RunProgram(
      orvik_test::SearchServerPath(),
      {"--corpus", dir.File("none"), "--port", "0"}, dir.path(), "", 30);
  EXPECT_EQ(r.nExitCode, 1);
  EXPECT_NE(r.sErr.find("cannot open corpus folder"), std::string::npos) << r.sErr;
  const auto u = orvik_test::RunProgram(orvik_test::SearchServerPath(), {"--bogus"},
                                        dir.path(), "", 30);
  EXPECT_EQ(u.nExitCode, 2);
  EXPECT_NE(u.sErr.find("usage: search_server"), std::string::npos);
  // A time-out of 0 would let a connection be held for ever.
  const auto z = orvik_test::RunProgram(orvik_test::SearchServerPath(),
                                        {"--corpus", dir.path(), "--timeout", "0"},
                                        dir.path(), "", 30);
  EXPECT_EQ(z.nExitCode, 2);
  EXPECT_NE(z.sErr.find("--timeout must be at least 1 second"), std::string::npos) << z.sErr;
}

}  // namespace

namespace {

// "--version" alone prints the same text as the VER command and starts nothing.
TEST(ServerProgram, VersionOption) {
  TempDir dir;
  const auto r = orvik_test::RunProgram(orvik_test::SearchServerPath(), {"--version"},
                                        dir.path(), "", 30);
  EXPECT_EQ(r.nExitCode, 0);
  EXPECT_EQ(r.sOut, search_server::VersionText() + "\n");
  EXPECT_EQ(r.sOut.rfind("search_server " ORVIK_AGENT_API_VERSION_TEXT " ", 0), 0u) << r.sOut;
}

}  // namespace
