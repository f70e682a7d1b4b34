// search_server against crowds of hostile clients over TCP on loopback: each
// test plays one attack at a scale that runs in seconds (lower
// --max-connections and --max-request-memory stand in for the defaults),
// from other loopback addresses (127.0.0.2 and up), and checks that a normal
// client and the maintenance commands still get in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServerProtocol.h"
#include "loopback_client.h"
#include "process_util.h"
#include "server_clients.h"
#include "test_paths.h"

namespace {

using orvik_test::Bound;
using orvik_test::ConnectLoopback;
using orvik_test::Crowd;
using orvik_test::RequestFrame;
using orvik_test::RequestHead;
using orvik_test::SendAll;
using orvik_test::TempDir;
using orvik_test::WriteBinaryFile;

// A corpus where "beijing" is in every document, so that a search for it with
// a page of 1000 keeps a worker busy, and tea.txt for the normal client.
class ServerCrowdConcurrentTest : public ::testing::Test {
 protected:
  static const int kDocs = 300;
  void SetUp() override {
    orvik_test::RaiseDescriptorLimit();
    std::string body;
    for (int i = 0; i < 120; ++i) body += "beijing hutong courtyard lanterns and old streets ";
    for (int i = 0; i < kDocs; ++i)
      WriteBinaryFile(corpus_.File("d" + std::to_string(i) + ".txt"),
                      "Beijing " + std::to_string(i) + "\n" + body + "\n");
    WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
  }
  static std::string CostlySearch() {
    return RequestFrame("<index><no>1</no><cmd>beijing hutong courtyard lanterns old "
                        "streets</cmd></index>", 0, 1000);
  }
  // A normal query from 127.0.0.1 is answered, and within nSeconds.
  void ExpectNormalQueryAnswered(orvik_test::ServerProcess &server, double nSeconds) {
    double seconds = 0;
    const std::string r = orvik_test::TimedRequest(server.port(), "tea", &seconds);
    EXPECT_NE(r.find("<id>tea.txt</id>"), std::string::npos) << r;
    EXPECT_LT(seconds, Bound(nSeconds));
  }
  // VER from 127.0.0.1 is answered, and within nSeconds.
  void ExpectVersionAnswered(orvik_test::ServerProcess &server, double nSeconds) {
    double seconds = 0;
    const std::string r = orvik_test::TimedRequest(server.port(), "[CMD] VER ", &seconds);
    EXPECT_EQ(r, search_server::VersionText() + "\n");
    EXPECT_LT(seconds, Bound(nSeconds));
  }
  TempDir corpus_;
};

// Connections that announce a body and send (nearly) nothing of it hold no
// request memory: here 300 of them announce 64 KiB each (bodies that may use
// the whole budget) against a budget of 2 MiB, and a normal query and VER still get in at once. Those that have
// not sent their first 16 bytes are closed after the head's 2 s.
TEST_F(ServerCrowdConcurrentTest, AnnouncedLengthsHoldNoMemory) {
  struct {
    const char *sWhat;
    std::string bytes;
    bool bClosedSoon;
  } attacks[] = {
      {"a length field alone", RequestHead(64 << 10).substr(0, 4), true},
      {"a head and one byte of text", RequestHead(64 << 10) + "a", false},
  };
  for (const auto &a : attacks) {
    SCOPED_TRACE(a.sWhat);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60", "--max-request-memory", "2"}));
    Crowd crowd(server.port(), 300, a.bytes, "127.0.0.2");
    ASSERT_EQ(crowd.fds.size(), 300u);
    ExpectNormalQueryAnswered(server, 2);
    ExpectVersionAnswered(server, 1);
    if (!a.bClosedSoon) continue;
    for (int fd : {crowd.fds.front(), crowd.fds.back()})
      EXPECT_TRUE(orvik_test::ClosedByServer(fd, Bound(2) + 5));
    EXPECT_TRUE(orvik_test::StdErrShows(server, "not complete within 2 s (its first 16 bytes)"));
  }
}

// A QUIT whose client closes right after sending it is obeyed, whether the
// workers are idle or behind a backlog of costly searches.
TEST_F(ServerCrowdConcurrentTest, QuitFromAClientThatLeftIsObeyed) {
  for (int nBacklog : {0, 100}) {
    SCOPED_TRACE(nBacklog);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(),
                             {"--timeout", "60", "--workers", "1", "--search-budget", "600000"}));
    Crowd backlog(server.port(), nBacklog, CostlySearch(), "127.0.0.2");
    ASSERT_EQ(backlog.fds.size(), static_cast<size_t>(nBacklog));
    const int fd = ConnectLoopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, RequestFrame("[CMD] QUIT ", 0, 30)));
    close(fd);
    EXPECT_EQ(server.WaitExit(static_cast<int>(Bound(5))), 0) << server.StdErr();
  }
}

// Idle connections cannot keep others out: no source holds more than its
// share of the connections (here 64 of 200), and at the cap the oldest
// connection that has not sent its request's first bytes is closed to make
// room. A normal query and VER get in at once either way.
TEST_F(ServerCrowdConcurrentTest, IdleConnectionsCannotFillTheCap) {
  struct {
    const char *sWhat;
    int nSources;
    int nEach;
  } attacks[] = {
      {"two sources, over their share", 2, 150},
      {"ten sources, within their share, over the cap", 10, 30},
  };
  for (const auto &a : attacks) {
    SCOPED_TRACE(a.sWhat);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60", "--max-connections", "200"}));
    std::vector<std::unique_ptr<Crowd>> crowds;
    for (int i = 0; i < a.nSources; ++i) {
      const std::string sFrom = "127.0.1." + std::to_string(i + 1);
      crowds.push_back(std::make_unique<Crowd>(server.port(), a.nEach, "", sFrom.c_str()));
    }
    ExpectNormalQueryAnswered(server, 1);
    ExpectVersionAnswered(server, 1);
  }
}

// Costly searches cannot stand in front of cheap ones: 250 sources each with
// a costly search outstanding (one worker), and a normal query is answered
// at once, because costly searches are found out before they run and queue
// with the long requests.
TEST_F(ServerCrowdConcurrentTest, CostlySearchesQueueApart) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60", "--workers", "1",
                                            "--search-budget", "600000", "--queue-limit",
                                            "600000", "--costly-search", "1000"}));
  std::vector<std::unique_ptr<Crowd>> crowds;
  for (int i = 1; i <= 250; ++i) {
    const std::string sFrom = "127.0.2." + std::to_string(i);
    crowds.push_back(std::make_unique<Crowd>(server.port(), 1, CostlySearch(), sFrom.c_str()));
    ASSERT_EQ(crowds.back()->fds.size(), 1u);
  }
  ExpectNormalQueryAnswered(server, 1);
  // The costly ones are answered all the same.
  for (const auto &crowd : crowds) {
    const std::string r = orvik_test::ReadReply(crowd->fds[0], static_cast<int>(Bound(60)));
    EXPECT_EQ(r.rfind("<result><total>" + std::to_string(kDocs) + "</total>", 0), 0u) << r;
  }
}

// A search that waits past the queue's time limit gets "server busy" then,
// rather than its answer much later, whether it waited in the queue or held
// beyond its source's 128 places; the searches ahead of it that ran within
// the limit were answered.
TEST_F(ServerCrowdConcurrentTest, QueuedSearchesGiveUpAtTheTimeLimit) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60", "--workers", "1",
                                            "--search-budget", "600000", "--queue-limit",
                                            "300", "--costly-search", "1000000000"}));
  Crowd backlog(server.port(), 200, CostlySearch(), "127.0.0.2");
  ASSERT_EQ(backlog.fds.size(), 200u);
  double seconds = 0;
  const std::string r = orvik_test::TimedRequest(server.port(), "tea", &seconds, "127.0.0.2");
  EXPECT_EQ(r, "error: server busy\n");
  EXPECT_LT(seconds, Bound(2));
  int nAnswered = 0, nBusy = 0;
  for (int fd : backlog.fds) {
    const std::string got = orvik_test::ReadReply(fd, static_cast<int>(Bound(30)));
    if (got == "error: server busy\n") ++nBusy;
    else if (got.rfind("<result><total>", 0) == 0) ++nAnswered;
  }
  EXPECT_GE(nAnswered, 1);
  EXPECT_GE(nBusy, 1);
  EXPECT_EQ(nAnswered + nBusy, 200);
}

// A source's short and long requests count together under its share of the
// queue, so two sources with 300 of each cannot fill the 1,024 places: ten
// normal queries while their requests wait are all answered.
TEST_F(ServerCrowdConcurrentTest, TwoSourcesCannotFillTheQueue) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60", "--workers", "1",
                                            "--search-budget", "600000", "--queue-limit",
                                            "600000", "--costly-search", "1000000000"}));
  const std::string sLong = RequestFrame(
      "<index><no>1</no><cmd>beijing</cmd></index>" + std::string(5000, ' '), 0, 1000);
  std::vector<std::unique_ptr<Crowd>> crowds;
  for (const char *sFrom : {"127.0.0.2", "127.0.0.3"}) {
    crowds.push_back(std::make_unique<Crowd>(server.port(), 300, CostlySearch(), sFrom));
    crowds.push_back(std::make_unique<Crowd>(server.port(), 300, sLong, sFrom));
    ASSERT_EQ(crowds[crowds.size() - 2]->fds.size() + crowds.back()->fds.size(), 600u);
  }
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ExpectNormalQueryAnswered(server, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the long ones are read
  }
}

// Memory that bursts of maximal requests used goes back to the system once
// they are answered: after eight bursts of 100 bodies of 1 MiB, the server
// keeps at most the 32 MiB it may keep for the next ones.
TEST_F(ServerCrowdConcurrentTest, FreedRequestMemoryIsReturned) {
#ifdef ORVIK_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in its quarantine";
#endif
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(corpus_.path(), {"--timeout", "60"}));
  double seconds = 0;
  orvik_test::TimedRequest(server.port(), "tea", &seconds);
  const double rss0 = orvik_test::RssMiB(server.pid());
  std::string sText = "<index><no>1</no><cmd>";
  while (sText.size() < (1u << 20) - 40) sText += "a ";
  sText += "</cmd></index>";
  const std::string frame = RequestFrame(sText, 0, 30);
  std::atomic<double> rssPeak{0};
  std::atomic<bool> bDone{false};
  std::thread sampler([&]() {
    while (!bDone.load()) {
      rssPeak.store(std::max(rssPeak.load(), orvik_test::RssMiB(server.pid())));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int burst = 0; burst < 8; ++burst) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&, i]() {
        const std::string sFrom = "127.0.3." + std::to_string(i + 1);
        Crowd crowd(server.port(), 25, frame, sFrom.c_str());
        for (int fd : crowd.fds)
          EXPECT_EQ(orvik_test::ReadReply(fd, static_cast<int>(Bound(60))),
                    "error: query has more than 64 terms\n");
      });
    }
    for (std::thread &t : clients) t.join();
  }
  bDone.store(true);
  sampler.join();
  // Memory goes back within a second or so of the last answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double rss = orvik_test::RssMiB(server.pid());
  while (rss > rss0 + 32 + 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rss = orvik_test::RssMiB(server.pid());
  }
  EXPECT_LE(rss, rss0 + 32 + 8) << "from " << rss0 << " MiB, at most " << rssPeak.load()
                                 << " MiB";
  EXPECT_GT(rssPeak.load(), rss0 + 32 + 8) << "the bursts were meant to use more";
}

}  // namespace
