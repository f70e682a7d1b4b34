// search_server with client addresses beyond loopback, IPv4 and IPv6: its
// list of maintenance hosts, and the sources that its shares count (an IPv4
// address, or an IPv6 /64 network). It runs in a network namespace of the
// test's own (support/in_private_netns.sh), where the test puts the
// addresses on the loopback interface. The server listens on "::", so IPv4
// clients reach it in their IPv4-mapped form. Skipped outside such a
// namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ServerProtocol.h"
#include "process_util.h"
#include "server_clients.h"
#include "test_paths.h"

namespace {

using orvik_test::Bound;
using orvik_test::Crowd;
using orvik_test::RequestHead;
using orvik_test::StdErrShows;

// The addresses every test has, clients' and the server's.
const std::vector<std::string> kAddresses = {"10.1.0.1", "10.2.0.1", "fd00:1::1", "fd00:2::1"};

// The addresses sPrefix + 1 to sPrefix + nCount (in hex) of an IPv6 network:
// fd00:1::1 to fd00:1::64 for ("fd00:1::", 100).
std::vector<std::string> NetworkAddresses(const std::string &sPrefix, int nCount) {
  std::vector<std::string> addresses;
  char sHex[8];
  for (int i = 1; i <= nCount; ++i) {
    snprintf(sHex, sizeof sHex, "%x", i);
    addresses.push_back(sPrefix + sHex);
  }
  return addresses;
}

// A connection from sFrom to sTo:port (numeric addresses alone), or -1.
int ConnectFrom(const std::string &sFrom, const std::string &sTo, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *from = nullptr, *to = nullptr;
  int fd = -1;
  if (getaddrinfo(sFrom.c_str(), "0", &hints, &from) == 0 &&
      getaddrinfo(sTo.c_str(), std::to_string(port).c_str(), &hints, &to) == 0 &&
      from->ai_family == to->ai_family) {
    fd = socket(to->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, from->ai_addr, from->ai_addrlen) != 0 ||
                    connect(fd, to->ai_addr, to->ai_addrlen) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  if (from != nullptr) freeaddrinfo(from);
  if (to != nullptr) freeaddrinfo(to);
  return fd;
}

// The reply to sText sent from sFrom to sTo:port ("" for none, after
// nTimeoutSec) and, in *pSeconds, how long the whole exchange took.
std::string AskFrom(int port, const std::string &sFrom, const std::string &sTo,
                    const std::string &sText, double *pSeconds = nullptr, int nTimeoutSec = 20) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ConnectFrom(sFrom, sTo, port);
  EXPECT_GE(fd, 0) << sFrom << " -> " << sTo;
  std::string sReply;
  if (fd >= 0 && orvik_test::SendAll(fd, orvik_test::RequestFrame(sText, 0, 30)))
    sReply = orvik_test::ReadReply(fd, nTimeoutSec);
  if (fd >= 0) close(fd);
  if (pSeconds != nullptr)
    *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return sReply;
}

// How the server has left a crowd's connections, looked at once: still open,
// reset (as a source over its share is), or closed in order.
struct Standing {
  size_t nOpen = 0;
  size_t nReset = 0;
  size_t nClosed = 0;
};

Standing StandingOf(const Crowd &crowd) {
  Standing s;
  for (int fd : crowd.fds) {
    char c;
    const ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++s.nOpen;
    else if (r < 0 && errno == ECONNRESET) ++s.nReset;
    else ++s.nClosed;
  }
  return s;
}

class ServerNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *netns = getenv("ORVIK_PRIVATE_NETNS");
    if (netns == nullptr || std::string(netns) != "1")
      GTEST_SKIP() << "not in a network namespace of its own (run by in_private_netns.sh)";
    ASSERT_TRUE(AddToLo(kAddresses));
    orvik_test::WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
  }
  void TearDown() override {
    if (getenv("ORVIK_PRIVATE_NETNS") == nullptr || added_.empty()) return;
    std::string sBatch;
    for (const std::string &a : added_) sBatch += "addr del " + a + " dev lo\n";
    RunIpBatch("-force ", sBatch);
  }
  // Puts the addresses (each a host's own: /32 or /128) on lo, all in one
  // run of ip; those that are there already stay.
  testing::AssertionResult AddToLo(const std::vector<std::string> &addresses) {
    std::string sBatch;
    for (const std::string &a : addresses) {
      const bool bIPv6 = a.find(':') != std::string::npos;
      const std::string sHost = a + (bIPv6 ? "/128" : "/32");
      sBatch += "addr replace " + sHost + " dev lo" + (bIPv6 ? " nodad" : "") + "\n";
      if (std::find(added_.begin(), added_.end(), sHost) == added_.end()) added_.push_back(sHost);
    }
    if (RunIpBatch("", sBatch)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "ip -batch failed on:\n" << sBatch;
  }
  // The reply to sText from sFrom to sTo, on the server's port.
  std::string Ask(const std::string &sFrom, const std::string &sTo, const std::string &sText) {
    return AskFrom(server_.port(), sFrom, sTo, sText);
  }
  orvik_test::TempDir corpus_;
  orvik_test::ServerProcess server_;

 private:
  static bool RunIpBatch(const std::string &sOptions, const std::string &sBatch) {
    FILE *ip = popen(("ip " + sOptions + "-batch - 2>&1").c_str(), "w");
    if (ip == nullptr) return false;
    fputs(sBatch.c_str(), ip);
    return pclose(ip) == 0;
  }
  std::vector<std::string> added_;  // with their prefix lengths
};

TEST_F(ServerNetnsTest, RangesOfBothFamiliesAndTheDefault) {
  ASSERT_TRUE(server_.Start(corpus_.path(),
                            {"--host", "::", "--maintenance-from", "10.1.0.0/16,fd00:1::/32"}));
  struct {
    const char *sFrom, *sTo;
    bool bAllowed;
  } cases[] = {
      {"10.1.0.1", "10.2.0.1", true},
      {"10.2.0.1", "10.1.0.1", false},
      {"fd00:1::1", "fd00:2::1", true},
      {"fd00:2::1", "fd00:1::1", false},
      {"127.0.0.1", "127.0.0.1", false},  // the list holds no "local"
      {"::1", "::1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sFrom) + " -> " + c.sTo);
    EXPECT_EQ(c.bAllowed ? "reloaded 1 documents\n" : "error: not allowed\n",
              Ask(c.sFrom, c.sTo, "[CMD] RELOAD"));
    if (!c.bAllowed) {
      EXPECT_TRUE(StdErrShows(server_, std::string("refused RELOAD from ") + c.sFrom + "\n"));
    }
    EXPECT_NE(Ask(c.sFrom, c.sTo, "tea").find("<id>tea.txt</id>"), std::string::npos);
  }
}

// By default, this host: loopback, or a peer whose address is the one the
// connection came to; another address of the namespace is not the same.
TEST_F(ServerNetnsTest, DefaultIsThisHostsAddressOnTheConnection) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--host", "::"}));
  struct {
    const char *sFrom, *sTo;
    bool bAllowed;
  } cases[] = {
      {"10.1.0.1", "10.1.0.1", true},
      {"10.1.0.1", "10.2.0.1", false},
      {"fd00:1::1", "fd00:1::1", true},
      {"fd00:2::1", "fd00:1::1", false},
      {"::1", "::1", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sFrom) + " -> " + c.sTo);
    EXPECT_EQ(c.bAllowed ? "reloaded 1 documents\n" : "error: not allowed\n",
              Ask(c.sFrom, c.sTo, "[CMD] RELOAD"));
  }
}


// The addresses of one IPv6 /64 network count as one source: a hundred of
// them, two connections each, share the source's 64 places (an eighth of 200,
// but at least 64) and the rest are reset at once, so they cannot fill the
// cap. A search from another network and VER still get in at once, whether
// the crowd is idle or has sent its requests' first bytes (which keeps the
// server from closing its connections to make room).
TEST_F(ServerNetnsTest, OneNetworkCannotFillTheCap) {
  orvik_test::RaiseDescriptorLimit();
  const std::vector<std::string> network = NetworkAddresses("fd00:1::", 100);
  ASSERT_TRUE(AddToLo(network));
  const size_t nCrowd = 2 * network.size(), nShare = 64;
  struct {
    const char *sWhat;
    std::string bytes;
  } attacks[] = {
      {"idle connections", ""},
      {"a head and one byte of text each", RequestHead(1 << 10) + "a"},
  };
  for (const auto &a : attacks) {
    SCOPED_TRACE(a.sWhat);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(), {"--host", "::", "--timeout", "60",
                                              "--max-connections", "200"}));
    size_t nMade = 0;
    const Crowd crowd(static_cast<int>(nCrowd), a.bytes, [&]() {
      return ConnectFrom(network[nMade++ % network.size()], "::1", server.port());
    });
    double seconds = 0;
    const std::string r =
        AskFrom(server.port(), "fd00:2::1", "::1", "tea", &seconds, static_cast<int>(Bound(5)));
    EXPECT_NE(r.find("<id>tea.txt</id>"), std::string::npos) << r;
    EXPECT_LT(seconds, Bound(1));
    EXPECT_EQ(AskFrom(server.port(), "::1", "::1", "[CMD] VER ", &seconds,
                      static_cast<int>(Bound(5))),
              search_server::VersionText() + "\n");
    EXPECT_LT(seconds, Bound(1));
    // The server has taken the whole crowd in before those two. The share's
    // connections are open still (an idle one may have been closed after
    // the 2 s a request's head has); the others were reset, some before
    // their bytes went out (so the crowd never held them).
    const Standing s = StandingOf(crowd);
    EXPECT_EQ(s.nOpen + s.nClosed, nShare);
    if (!a.bytes.empty()) {
      EXPECT_EQ(s.nOpen, nShare);
    }
    EXPECT_EQ(s.nReset + (nCrowd - crowd.fds.size()), nCrowd - nShare);
    EXPECT_TRUE(StdErrShows(server, "refused a connection: its source holds 64 already"));
  }
}

// A source is an IPv4 address or an IPv6 /64 network, no more and no less:
// once addresses of a source hold its 64 places, another address of it is
// reset at once, even at the far end of the /64, while the next /64 (of the
// same /48), another network and the next IPv4 address each get all 64
// places of their own. The IPv4 clients reach the server IPv4-mapped.
TEST_F(ServerNetnsTest, SourcesAreIPv4AddressesAndIPv6Networks) {
  orvik_test::RaiseDescriptorLimit();
  const std::vector<std::string> network = NetworkAddresses("fd00:1::", 64);
  ASSERT_TRUE(AddToLo(network));
  ASSERT_TRUE(AddToLo({"fd00:1::ffff:ffff:ffff:ffff", "fd00:1:0:1::1", "10.1.0.2"}));
  const int nShare = 64;
  struct Probe {
    const char *sFrom;
    bool bAdmitted;
  };
  struct {
    const char *sWhat;
    std::vector<std::string> holders;  // fill the share, one connection each in turn
    const char *sTo;
    std::vector<Probe> probes;
  } cases[] = {
      {"a /64 network",
       network,
       "::1",
       {{"fd00:1::ffff:ffff:ffff:ffff", false}, {"fd00:1:0:1::1", true}, {"fd00:2::1", true}}},
      {"an IPv4 address", {"10.1.0.1"}, "10.2.0.1", {{"10.1.0.1", false}, {"10.1.0.2", true}}},
  };
  const std::string bytes = RequestHead(1 << 10) + "a";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    orvik_test::ServerProcess server;
    ASSERT_TRUE(server.Start(corpus_.path(), {"--host", "::", "--timeout", "60",
                                              "--max-connections", "200"}));
    size_t nMade = 0;
    const Crowd holders(nShare, bytes, [&]() {
      return ConnectFrom(c.holders[nMade++ % c.holders.size()], c.sTo, server.port());
    });
    ASSERT_EQ(holders.fds.size(), static_cast<size_t>(nShare));
    std::vector<std::unique_ptr<Crowd>> probes;
    for (const Probe &p : c.probes)
      probes.push_back(std::make_unique<Crowd>(nShare, bytes, [&]() {
        return ConnectFrom(p.sFrom, c.sTo, server.port());
      }));
    // Answered after the server has taken all of them in.
    const std::string r = AskFrom(server.port(), "::1", "::1", "tea", nullptr,
                                  static_cast<int>(Bound(5)));
    EXPECT_NE(r.find("<id>tea.txt</id>"), std::string::npos) << r;
    EXPECT_EQ(StandingOf(holders).nOpen, static_cast<size_t>(nShare));
    for (size_t i = 0; i < c.probes.size(); ++i) {
      SCOPED_TRACE(c.probes[i].sFrom);
      const Standing s = StandingOf(*probes[i]);
      const size_t nGone = nShare - probes[i]->fds.size();  // reset before the bytes
      EXPECT_EQ(s.nOpen, c.probes[i].bAdmitted ? static_cast<size_t>(nShare) : 0u);
      EXPECT_EQ(s.nReset + nGone, c.probes[i].bAdmitted ? 0u : static_cast<size_t>(nShare));
    }
  }
}

}  // namespace
