// search_server as a program over TCP on 127.0.0.1: queries and commands,
// malformed frames, and clients that try to stop it (slow, silent, many,
// huge queries), and how it stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SearchServer.h"
#include "ServerProtocol.h"
#include "gb_text.h"
#include "loopback_client.h"
#include "process_util.h"
#include "server_clients.h"
#include "test_paths.h"
#include "OrvikVersion.h"

namespace {

using namespace search_server;
using orvik_test::Bound;
using orvik_test::ConnectLoopback;
using orvik_test::CpuSeconds;
using orvik_test::OpenDescriptors;
using orvik_test::RaiseDescriptorLimit;
using orvik_test::ReadReply;
using orvik_test::RssMiB;
using orvik_test::SendAll;
using orvik_test::StdErrShows;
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
  EXPECT_TRUE(StdErrShows(server_, "bad request: body length 11"));
  EXPECT_TRUE(StdErrShows(server_, "bad request: body length 2097152"));
  EXPECT_TRUE(StdErrShows(server_, "bad request: text length 9 in a body of 16 bytes"));
  EXPECT_TRUE(StdErrShows(server_, "connection closed after"));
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
  EXPECT_TRUE(StdErrShows(server_, "bad request: not complete within 1 s"));
}


// Connections that each send the first byte of a request and then wait.
struct SlowClients {
  SlowClients(int port, int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = ConnectLoopback(port);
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
  const int fd = ConnectLoopback(server_.port());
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
  EXPECT_TRUE(StdErrShows(server_, "bad request: not complete within 1 s"));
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

// ------------------------------------------------- clients that attack it
//
// Each test plays one way a hostile or careless client can try to make the
// server unusable, scaled to take seconds, and checks that normal queries
// are still answered and the server's resources come back.

// Waits (up to nMaxSeconds) for the server to finish what it was doing when
// the test's last step returned: a quarter second in which it used at most
// one clock tick. Work still winding down on a loaded machine (a worker
// freeing its last search, the loop handing out the last replies) then does
// not count as the busy waiting that the caller measures next; a server that
// keeps spinning never settles, and the caller's measurement shows it.
void SettleCpu(pid_t pid, int nMaxSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(nMaxSeconds);
  double before = CpuSeconds(pid);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double after = CpuSeconds(pid);
    if (after - before <= 0.011) return;
    before = after;
  }
}

// Waits up to nSeconds for the server's descriptors to come down to nIdle.
size_t DescriptorsSettle(pid_t pid, size_t nIdle, int nSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  size_t n = OpenDescriptors(pid);
  while (n > nIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = OpenDescriptors(pid);
  }
  return n;
}


// Seconds a normal query takes, and whether it found tea.txt.
double TimedTeaQuery(int port, bool *pbFound) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ConnectLoopback(port);
  std::string sReply;
  if (fd >= 0 && SendAll(fd, orvik_test::RequestFrame("tea", 0, 30))) sReply = ReadReply(fd);
  if (fd >= 0) close(fd);
  *pbFound = sReply.find("<id>tea.txt</id>") != std::string::npos;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A corpus where "beijing" is in every document and searches with page
// count 1000 take a while (a few ms; far longer under sanitizers, so the
// search budget is raised): kDocs documents, plus tea.txt.
class ServerAttackConcurrentTest : public ::testing::Test {
 protected:
  static const int kDocs = 300;
  void SetUp() override {
    RaiseDescriptorLimit();
    std::string body;
    for (int i = 0; i < 40; ++i) body += "beijing hutong courtyard lanterns and old streets ";
    for (int i = 0; i < kDocs; ++i)
      WriteBinaryFile(corpus_.File("d" + std::to_string(i) + ".txt"),
                      "Beijing " + std::to_string(i) + "\n" + body + "\n");
    WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
  }
  // Options for one worker, so that a backlog of searches builds up.
  static std::vector<std::string> OneWorker() {
    return {"--timeout", "60", "--workers", "1", "--search-budget", "600000",
            "--queue-limit", "600000"};
  }
  static std::string BigSearch() {
    return orvik_test::RequestFrame("<index><no>1</no><cmd>beijing</cmd></index>", 0, 1000);
  }
  TempDir corpus_;
  orvik_test::ServerProcess server_;
};

// 2,000 searches whose clients close right after sending: their work is
// dropped (queued) or interrupted (running), so a normal query is answered
// at once and the descriptors come back.
TEST_F(ServerAttackConcurrentTest, AbandonedBurstIsDropped) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "60"}));
  bool bFound = false;
  TimedTeaQuery(server_.port(), &bFound);
  const size_t nIdle = OpenDescriptors(server_.pid());
  const std::string frame = BigSearch();
  int nSent = 0;
  for (int i = 0; i < 2000; ++i) {
    const int fd = ConnectLoopback(server_.port());
    if (fd >= 0 && SendAll(fd, frame)) ++nSent;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(nSent, 2000);
  const double seconds = TimedTeaQuery(server_.port(), &bFound);
  EXPECT_TRUE(bFound);
  EXPECT_LT(seconds, Bound(2));
  EXPECT_EQ(DescriptorsSettle(server_.pid(), nIdle, 10), nIdle);
}

// Clients that send a search and never read the reply cost their
// descriptors and replies, not the workers' or the loop's time.
TEST_F(ServerAttackConcurrentTest, UnreadRepliesCostNoTime) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "60", "--search-budget", "600000"}));
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    const int fd = ConnectLoopback(server_.port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, BigSearch()));
    fds.push_back(fd);
  }
  bool bFound = false;
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));  // its own turn comes at once
  EXPECT_TRUE(bFound);
  // Once every reply has begun to arrive (none is read), the server is idle.
  for (int fd : fds) {
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 120000), 1);
  }
  SettleCpu(server_.pid(), 10);
  const double cpu0 = CpuSeconds(server_.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(CpuSeconds(server_.pid()) - cpu0, Bound(0.1)) << "busy with replies nobody reads";
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));
  EXPECT_TRUE(bFound);
  for (int fd : fds) close(fd);
}

// Bodies over 4 KiB are read a turn at a time on the long requests' threads:
// one that arrives in pieces is still answered whole; one whose client
// leaves, or stops sending, mid-body is dropped (logged) and its descriptor
// comes back; and stopping does not wait for one stalled mid-body.
TEST_F(ServerAttackConcurrentTest, LongBodiesAreReadInTurns) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "2"}));
  bool bFound = false;
  TimedTeaQuery(server_.port(), &bFound);
  const size_t nIdle = OpenDescriptors(server_.pid());
  // The query is "tea"; what follows the envelope makes the text 40 KiB.
  const std::string frame = orvik_test::RequestFrame(
      "<index><no>1</no><cmd>tea</cmd></index>" + std::string(40 << 10, ' '), 0, 30);
  const size_t nHalf = frame.size() / 2;

  const int left = ConnectLoopback(server_.port());  // leaves mid-body
  const int stalled = ConnectLoopback(server_.port());  // stops mid-body
  ASSERT_GE(left, 0);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(SendAll(left, frame.substr(0, nHalf)));
  ASSERT_TRUE(SendAll(stalled, frame.substr(0, nHalf)));

  const int pieces = ConnectLoopback(server_.port());
  ASSERT_GE(pieces, 0);
  const size_t nPiece = frame.size() / 8 + 1;
  for (size_t at = 0; at < frame.size(); at += nPiece) {
    ASSERT_TRUE(SendAll(pieces, frame.substr(at, nPiece)));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (at == 0) close(left);
  }
  EXPECT_NE(ReadReply(pieces).find("<id>tea.txt</id>"), std::string::npos);
  close(pieces);
  EXPECT_TRUE(StdErrShows(server_, "bad request: connection closed after"));
  EXPECT_TRUE(StdErrShows(server_, "bad request: not complete within 2 s"));
  EXPECT_EQ(DescriptorsSettle(server_.pid(), nIdle, 10), nIdle);
  close(stalled);

  const int another = ConnectLoopback(server_.port());
  ASSERT_GE(another, 0);
  ASSERT_TRUE(SendAll(another, frame.substr(0, nHalf)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  server_.Signal(SIGTERM);
  EXPECT_EQ(server_.WaitExit(20), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), Bound(3));
  close(another);
}

// Under heavy churn a descriptor number passes to a new connection while
// events of the old one are still being handled in the same batch: those
// must not touch the new one. Clients that send a search and close at once,
// from another address, as fast as they can; every query of two normal
// clients meanwhile gets its answer (a stale hang-up used to reset some).
TEST_F(ServerAttackConcurrentTest, ChurnNeverResetsOtherClients) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "60"}));
  const std::string abandoned = orvik_test::RequestFrame("tea", 0, 30);
  std::atomic<bool> bStop{false};
  std::thread churn([&]() {
    while (!bStop.load()) {
      const int fd = ConnectLoopback(server_.port(), "127.0.0.2");
      if (fd < 0) continue;
      SendAll(fd, abandoned);
      close(fd);
    }
  });
  std::atomic<int> nAsked{0}, nAnswered{0};
  std::vector<std::thread> clients;
  // 3 s of churn, and at least 101 queries however slow the build (within a
  // bound that a server stuck behind the churn would not meet).
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(3);
  const auto limit = start + std::chrono::duration<double>(Bound(30));
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&]() {
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if ((now >= end && nAsked.load() > 100) || now >= limit) break;
        bool bFound = false;
        TimedTeaQuery(server_.port(), &bFound);
        ++nAsked;
        if (bFound) ++nAnswered;
      }
    });
  }
  for (std::thread &t : clients) t.join();
  bStop.store(true);
  churn.join();
  EXPECT_GT(nAsked.load(), 100);
  EXPECT_EQ(nAnswered.load(), nAsked.load());
}

// At the connection cap the loop sleeps until a connection closes.
TEST_F(ServerAttackConcurrentTest, NoBusyLoopAtTheConnectionCap) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--max-connections", "10", "--timeout", "600"}));
  SlowClients idle(server_.port(), 12);  // two of them wait in the listen queue
  ASSERT_EQ(idle.fds.size(), 12u);
  SettleCpu(server_.pid(), 10);
  const double cpu0 = CpuSeconds(server_.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(CpuSeconds(server_.pid()) - cpu0, Bound(0.1));
  // A connection closing lets the next one in.
  for (int i = 0; i < 3; ++i) close(idle.fds[i]);
  idle.fds.erase(idle.fds.begin(), idle.fds.begin() + 3);
  bool bFound = false;
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(5));
  EXPECT_TRUE(bFound);
}

// 1,500 clients each sending a 1 MiB request but its last byte: the server
// holds no more than its request memory (here 32 MiB) of them, and short
// queries still get in.
TEST_F(ServerAttackConcurrentTest, RequestMemoryIsCapped) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "60", "--max-request-memory", "32"}));
  const double rss0 = RssMiB(server_.pid());
  std::string frame = orvik_test::RequestFrame(std::string((1u << 20) - 12, 'x'), 0, 30);
  frame.pop_back();
  std::vector<int> fds;
  std::vector<size_t> sent;
  for (int i = 0; i < 1500; ++i) {
    const int fd = ConnectLoopback(server_.port());
    ASSERT_GE(fd, 0) << i;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    fds.push_back(fd);
    sent.push_back(0);
  }
  // Send what the server takes, until it takes no more for half a second.
  auto lastProgress = std::chrono::steady_clock::now();
  double rssPeak = 0;
  while (std::chrono::steady_clock::now() - lastProgress < std::chrono::milliseconds(500)) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] == frame.size()) continue;
      const ssize_t r = send(fds[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL);
      if (r > 0) {
        sent[i] += static_cast<size_t>(r);
        lastProgress = std::chrono::steady_clock::now();
      }
    }
    rssPeak = std::max(rssPeak, RssMiB(server_.pid()));
  }
  bool bFound = false;
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));
  EXPECT_TRUE(bFound);
  rssPeak = std::max(rssPeak, RssMiB(server_.pid()));
  EXPECT_LT(rssPeak, rss0 + 32 + 100) << "started at " << rss0 << " MiB";
  size_t nWhole = 0;
  for (size_t s : sent) nWhole += s == frame.size();
  EXPECT_GT(nWhole, 10u);     // the budget was used...
  EXPECT_LT(nWhole, 1500u);   // ...and the rest were not read
  for (int fd : fds) close(fd);
}

// Standard error on a pipe that nobody reads: 2,000 lines at start (links
// leading outside the corpus) and a connect/close flood do not stop it; it
// answers queries and stops promptly.
TEST_F(ServerAttackConcurrentTest, UnreadStandardErrorDoesNotStopIt) {
  TempDir outside;
  WriteBinaryFile(outside.File("x.txt"), "X\nx\n");
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(symlink(outside.File("x.txt").c_str(),
                      corpus_.File("link_with_a_long_name_" + std::to_string(i)).c_str()), 0);
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--timeout", "60"},
                            orvik_test::ServerProcess::StdErrTo::kUnreadPipe));
  for (int i = 0; i < 3000; ++i) {
    const int fd = ConnectLoopback(server_.port());
    if (fd >= 0) close(fd);
  }
  for (int i = 0; i < 3; ++i) {
    bool bFound = false;
    EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));
    EXPECT_TRUE(bFound);
  }
  const auto t0 = std::chrono::steady_clock::now();
  server_.Signal(SIGTERM);
  EXPECT_EQ(server_.WaitExit(static_cast<int>(Bound(3))), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), Bound(3));
}

// One worker, 1,000 slow searches queued from four client addresses (the
// most each may queue is 128): QUIT is obeyed at once, and the server exits
// within 3 s, dropping the queue.
TEST_F(ServerAttackConcurrentTest, QuitOvertakesQueuedSearches) {
  ASSERT_TRUE(server_.Start(corpus_.path(), OneWorker()));
  const char *froms[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    const int fd = ConnectLoopback(server_.port(), froms[i % 4]);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, BigSearch()));
    fds.push_back(fd);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ConnectLoopback(server_.port());
  ASSERT_TRUE(SendAll(fd, orvik_test::RequestFrame("[CMD] QUIT ", 0, 30)));
  EXPECT_EQ(ReadReply(fd, 5), "search_server stopping\n");
  close(fd);
  EXPECT_EQ(server_.WaitExit(static_cast<int>(Bound(3))), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), Bound(3));
  for (int f : fds) close(f);
}

// One worker and a client (127.0.0.2) with 300 slow searches: its share of
// the queue (128 places) is queued, the rest is held until places come free,
// none is refused or lost, and another client (127.0.0.1) is served ahead of
// that backlog.
TEST_F(ServerAttackConcurrentTest, ASourceBeyondItsPlacesWaitsAndOthersGoFirst) {
  ASSERT_TRUE(server_.Start(corpus_.path(), OneWorker()));
  // Every request but its last byte first, then the last bytes in a quick
  // run, so that the worker has little time to answer any before the
  // backlog is whole.
  const std::string frame = BigSearch();
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    const int fd = ConnectLoopback(server_.port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, frame.substr(0, frame.size() - 1)));
    fds.push_back(fd);
  }
  for (int fd : fds) ASSERT_TRUE(SendAll(fd, frame.substr(frame.size() - 1)));
  bool bFound = false;
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));
  EXPECT_TRUE(bFound);
  const auto tOther = std::chrono::steady_clock::now();
  // The queue holds at most the source's 128; the rest wait outside it.
  const int fdStats = ConnectLoopback(server_.port());
  ASSERT_TRUE(SendAll(fdStats, orvik_test::RequestFrame("[CMD] STATS ", 0, 30)));
  const std::string sStats = ReadReply(fdStats, 5);
  close(fdStats);
  unsigned long nQueued = 1000, nHeld = 0;
  ASSERT_EQ(sscanf(sStats.c_str(), "connections %*u tls_handshakes %*u tls_resumed %*u "
                                     "tls_failed %*u queued %lu held %lu",
                   &nQueued, &nHeld), 2)
      << sStats;
  EXPECT_LE(nQueued, 128u) << sStats;
  EXPECT_GE(nHeld, 1u) << sStats;
  int nAnswered = 0;
  std::chrono::steady_clock::time_point tLast;
  for (int fd : fds) {
    const std::string r = ReadReply(fd, 60);
    if (r.rfind("<result><total>" + std::to_string(kDocs) + "</total>", 0) == 0) ++nAnswered;
    tLast = std::chrono::steady_clock::now();
    close(fd);
  }
  EXPECT_EQ(nAnswered, 300);
  EXPECT_LT(tOther, tLast) << "the other client waited for the whole backlog";
}

// Ten RELOADs at once: one reloads, on a thread that is no search worker;
// those that come meanwhile get "reload in progress"; searches go on.
TEST_F(ServerAttackConcurrentTest, OneReloadAtATime) {
  ASSERT_TRUE(server_.Start(corpus_.path(), OneWorker()));
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) {
    const int fd = ConnectLoopback(server_.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, orvik_test::RequestFrame("[CMD] RELOAD ", 0, 30)));
    fds.push_back(fd);
  }
  bool bFound = false;
  EXPECT_LT(TimedTeaQuery(server_.port(), &bFound), Bound(2));
  EXPECT_TRUE(bFound);
  int nReloaded = 0, nInProgress = 0;
  for (int fd : fds) {
    const std::string r = ReadReply(fd, 60);
    if (r == "reloaded " + std::to_string(kDocs + 1) + " documents\n") ++nReloaded;
    else if (r == "reload in progress\n") ++nInProgress;
    else ADD_FAILURE() << r;
    close(fd);
  }
  EXPECT_GE(nReloaded, 1);
  EXPECT_GE(nInProgress, 1);
  EXPECT_EQ(nReloaded + nInProgress, 10);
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

// A client's source is its IPv4 address, or its IPv6 /64: the addresses of
// one /64 share a source, an IPv4-mapped address is its IPv4 one.
TEST(ServerProgram, SourcesOfPeers) {
  struct {
    const char *sA;
    const char *sB;
    bool bSame;
  } cases[] = {{"10.0.0.1", "10.0.0.1", true},
               {"10.0.0.1", "10.0.0.2", false},
               {"10.0.0.1", "::ffff:10.0.0.1", true},
               {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
               {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
               {"::1", "::2", true},
               {"::1", "127.0.0.1", false}};
  for (const auto &c : cases) {
    sockaddr_storage a{}, b{};
    socklen_t len = 0;
    ASSERT_TRUE(ListenAddress(c.sA, 1, &a, &len));
    ASSERT_TRUE(ListenAddress(c.sB, 2, &b, &len));
    EXPECT_EQ(SourceOf(a) == SourceOf(b), c.bSame) << c.sA << " " << c.sB;
    EXPECT_FALSE(SourceOf(a).empty());
  }
}

// A peer at the address the connection came to is on the server's host.
TEST(ServerProgram, SameAddresses) {
  struct {
    const char *sA;
    const char *sB;
    bool bSame;
  } cases[] = {{"10.77.0.1", "10.77.0.1", true},     {"10.77.0.1", "10.77.0.2", false},
               {"10.77.0.1", "::ffff:10.77.0.1", true}, {"2001:db8::1", "2001:db8::1", true},
               {"2001:db8::1", "2001:db8::2", false}, {"::1", "127.0.0.1", false}};
  for (const auto &c : cases) {
    sockaddr_storage a{}, b{};
    socklen_t len = 0;
    ASSERT_TRUE(ListenAddress(c.sA, 9000, &a, &len));
    ASSERT_TRUE(ListenAddress(c.sB, 9001, &b, &len));
    EXPECT_EQ(IsSameAddress(a, b), c.bSame) << c.sA << " " << c.sB;
    EXPECT_EQ(IsSameAddress(b, a), c.bSame) << c.sB << " " << c.sA;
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
