// search_server's list of maintenance hosts with addresses beyond loopback,
// IPv4 and IPv6, in a network namespace of the test's own
// (support/in_private_netns.sh), where the test puts them on the loopback
// interface. The server listens on "::", so IPv4 clients reach it in their
// IPv4-mapped form. Skipped outside such a namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process_util.h"
#include "server_clients.h"
#include "test_paths.h"

namespace {

using orvik_test::StdErrShows;

// The addresses the test adds, and the server's.
const char *const kAddresses[] = {"10.1.0.1/32", "10.2.0.1/32", "fd00:1::1/128",
                                  "fd00:2::1/128"};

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

class ServerNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *netns = getenv("ORVIK_PRIVATE_NETNS");
    if (netns == nullptr || std::string(netns) != "1")
      GTEST_SKIP() << "not in a network namespace of its own (run by in_private_netns.sh)";
    for (const char *a : kAddresses) {
      const std::string sCommand = std::string("ip addr add ") + a + " dev lo" +
                                   (strchr(a, ':') != nullptr ? " nodad" : "") + " 2>&1";
      ASSERT_EQ(0, system(sCommand.c_str())) << sCommand;
    }
    orvik_test::WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
  }
  void TearDown() override {
    if (getenv("ORVIK_PRIVATE_NETNS") == nullptr) return;
    for (const char *a : kAddresses)
      (void)system((std::string("ip addr del ") + a + " dev lo 2>/dev/null").c_str());
  }
  // The reply to sText from sFrom to sTo, on the server's port.
  std::string Ask(const std::string &sFrom, const std::string &sTo, const std::string &sText) {
    const int fd = ConnectFrom(sFrom, sTo, server_.port());
    EXPECT_GE(fd, 0) << sFrom << " -> " << sTo;
    if (fd < 0) return std::string();
    std::string sReply;
    if (orvik_test::SendAll(fd, orvik_test::RequestFrame(sText, 0, 30)))
      sReply = orvik_test::ReadReply(fd);
    close(fd);
    return sReply;
  }
  orvik_test::TempDir corpus_;
  orvik_test::ServerProcess server_;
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

}  // namespace
