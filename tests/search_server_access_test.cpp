// Who search_server obeys RELOAD and QUIT from: the list of hosts and ranges
// (--maintenance-from) read and matched, then the program on loopback, where
// 127.0.0.2 and up stand for other hosts: refusals ("error: not allowed",
// one log line with the address) while searches are served, the warning of
// --allow-remote-maintenance, and --maintenance-needs-cert over TLS.
// Addresses beyond loopback are tried in search_server_netns_test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "AddressList.h"
#include "OrvikAgentAPI.h"
#include "process_util.h"
#include "server_clients.h"
#include "test_paths.h"
#include "tls_test_server.h"

namespace {

using search_server::AddressList;
using orvik_test::StdErrShows;

// Tries IPv4 first, then IPv6, setting the family only on success; any other text fails the test
// and returns zeroed storage.
sockaddr_storage Address(const std::string &sText) {
  sockaddr_storage a{};
  auto *in4 = reinterpret_cast<sockaddr_in *>(&a);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&a);
  if (inet_pton(AF_INET, sText.c_str(), &in4->sin_addr) == 1) in4->sin_family = AF_INET;
  else if (inet_pton(AF_INET6, sText.c_str(), &in6->sin6_addr) == 1) in6->sin6_family = AF_INET6;
  else ADD_FAILURE() << "not an address: " << sText;
  return a;
}

// Whether peer is in the list, on a connection that came to sLocal.
bool Allows(const AddressList &list, const std::string &sPeer,
            const std::string &sLocal = "192.0.2.200") {
  const sockaddr_storage peer = Address(sPeer);
  // The length passed matches the family, 16 bytes for IPv4 and 28 for IPv6 sockaddr.
  const socklen_t len = peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // Contains gets the connection's local address through the callback; here it always succeeds
  // with sLocal, which the "local" entry also matches.
  return list.Contains(peer, len, [&sLocal](sockaddr_storage *pLocal) {
    *pLocal = Address(sLocal);
    return true;
  });
}

TEST(MaintenanceListTest, EntriesMatchTheirAddressesAndRangesOnly) {
  struct {
    const char *sList;
    std::vector<const char *> in, out;
  } cases[] = {
      {"local",  // the default
       {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.3", "192.0.2.200"},
       {"192.0.2.1", "2001:db8::1", "::2"}},
      {"192.0.2.7", {"192.0.2.7", "::ffff:192.0.2.7"}, {"192.0.2.8", "127.0.0.1", "::1"}},
      {"10.20.0.0/14", {"10.20.0.0", "10.23.255.255", "::ffff:10.21.1.1"},
       {"10.19.255.255", "10.24.0.0"}},
      {" 10.0.0.0/8 , 2001:db8:a::/48 ,local",
       {"10.1.2.3", "2001:db8:a:ffff::1", "127.0.0.1", "::1"},
       {"2001:db8:b::1", "11.0.0.1"}},
      {"2001:db8::7", {"2001:db8::7"}, {"2001:db8::8", "::1"}},
      {"2001:db8:1:2::/63", {"2001:db8:1:2::1", "2001:db8:1:3:ffff::"}, {"2001:db8:1:4::"}},
      {"0.0.0.0/0", {"1.2.3.4", "::ffff:8.8.8.8"}, {"2001:db8::1"}},
      {"::/0", {"2001:db8::1", "1.2.3.4", "::1"}, {}},
      {"none", {}, {"127.0.0.1", "::1", "192.0.2.200"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sList);
    AddressList list;
    std::string sError;
    ASSERT_TRUE(list.Parse(c.sList, sError)) << sError;
    for (const char *s : c.in) EXPECT_TRUE(Allows(list, s)) << s;
    for (const char *s : c.out) EXPECT_FALSE(Allows(list, s)) << s;
  }
  // A default-built list behaves like "local".
  EXPECT_TRUE(Allows(AddressList(), "::1"));
  EXPECT_FALSE(Allows(AddressList(), "192.0.2.1"));
}

TEST(MaintenanceListTest, BadEntriesAreNamed) {
  struct {
    const char *sList;
    const char *sWords;
  } cases[] = {
      {"", "empty entry"},
      {"10.0.0.1,,local", "empty entry"},
      {"10.0.0.1,", "empty entry"},
      {"10.0.0.0/33", "bad prefix length: \"10.0.0.0/33\""},
      {"::/129", "bad prefix length"},
      {"10.0.0.0/", "bad prefix length"},
      {"10.0.0.0/-1", "bad prefix length"},
      {"10.0.0.0/8x", "bad prefix length"},
      {"10.0.0.1/24", "address bits set past the prefix: \"10.0.0.1/24\""},
      {"2001:db8::1/64", "address bits set past the prefix"},
      {"localhost", "not an IPv4 or IPv6 address or range: \"localhost\""},
      {"10.0.0", "not an IPv4 or IPv6 address or range"},
      {"none,10.0.0.0/8", "none stands alone"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sList);
    AddressList list;
    std::string sError;
    EXPECT_FALSE(list.Parse(c.sList, sError));
    // Checks the error begins with "--maintenance-from: ", since rfind at position 0 only matches
    // a prefix.
    EXPECT_EQ(0u, sError.rfind("--maintenance-from: ", 0)) << sError;
    EXPECT_NE(sError.find(c.sWords), std::string::npos) << sError;
  }
}

// Two documents in the corpus make an obeyed RELOAD answer "reloaded 2 documents".
class ServerAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvik_test::WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
    orvik_test::WriteBinaryFile(corpus_.File("tea2.txt"), "More tea\nBlack tea.\n");
  }
  // The reply to sText sent from the loopback address sFrom.
  std::string From(const char *sFrom, const std::string &sText) {
    double seconds = 0;
    // The time taken is not used here.
    return orvik_test::TimedRequest(server_.port(), sText, &seconds, sFrom);
  }
  // RELOAD from sFrom is obeyed, or refused with a log line naming sFrom;
  // either way a search from it is answered.
  void ExpectMaintenance(const char *sFrom, bool bAllowed) {
    SCOPED_TRACE(sFrom);
    const std::string sReply = From(sFrom, "[CMD] RELOAD");
    if (bAllowed) {
      EXPECT_EQ("reloaded 2 documents\n", sReply);
    } else {
      EXPECT_EQ("error: not allowed\n", sReply);
      // A refusal logs one line naming the command and the sender's address.
      EXPECT_TRUE(StdErrShows(server_, std::string("refused RELOAD from ") + sFrom + "\n"));
    }
    // A search from the same address is answered whatever happened to the RELOAD.
    EXPECT_NE(From(sFrom, "tea").find("<id>tea.txt</id>"), std::string::npos);
  }
  orvik_test::TempDir corpus_;
  orvik_test::ServerProcess server_;
};

TEST_F(ServerAccessTest, OnlyTheListedHostsAreObeyed) {
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--maintenance-from", "127.0.0.2,127.0.0.8/30"}));
  // The list replaces the default: 127.0.0.1 is not in it.
  for (const char *sFrom : {"127.0.0.1", "127.0.0.3", "127.0.0.7", "127.0.0.12"})
    ExpectMaintenance(sFrom, false);
  for (const char *sFrom : {"127.0.0.2", "127.0.0.8", "127.0.0.11"})
    ExpectMaintenance(sFrom, true);
  // QUIT alike; then a listed host stops the server.
  EXPECT_EQ("error: not allowed\n", From("127.0.0.4", "[CMD] QUIT"));
  EXPECT_TRUE(StdErrShows(server_, "refused QUIT from 127.0.0.4\n"));
  // QUIT from a listed host is obeyed, and the server must then exit with status 0 within
  // Bound(10) seconds.
  EXPECT_EQ("search_server stopping\n", From("127.0.0.9", "[CMD] QUIT"));
  EXPECT_EQ(0, server_.WaitExit(static_cast<int>(orvik_test::Bound(10))));
}

TEST_F(ServerAccessTest, ThisHostByDefaultAndAnyHostWithAWarning) {
  {
    orvik_test::ServerProcess dflt;
    ASSERT_TRUE(dflt.Start(corpus_.path()));
    double seconds = 0;
    EXPECT_EQ("reloaded 2 documents\n",
              orvik_test::TimedRequest(dflt.port(), "[CMD] RELOAD", &seconds, "127.0.0.5"));
    EXPECT_EQ(dflt.StdErr().find("warning"), std::string::npos) << dflt.StdErr();
  }
  // This option obeys any host and prints the warning at start.
  ASSERT_TRUE(server_.Start(corpus_.path(), {"--allow-remote-maintenance"}));
  EXPECT_TRUE(StdErrShows(server_, "warning: --allow-remote-maintenance obeys RELOAD and QUIT "
                                   "from any host; --maintenance-from LIST names"));
  ExpectMaintenance("127.0.0.6", true);
}

// Over IPv6: ::1 is in a range that holds it, and outside one that does not.
TEST_F(ServerAccessTest, Ipv6RangesMatchTheIpv6Peer) {
  // ::/127 holds :: and ::1, so it admits ::1; the third list holds neither.
  struct {
    const char *sList;
    const char *sReply;
  } cases[] = {
      {"::1/128", "reloaded 2 documents\n"},
      {"::/127", "reloaded 2 documents\n"},
      {"fd00::/8,127.0.0.0/8", "error: not allowed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sList);
    orvik_test::ServerProcess server;
    // Listening on ::1 makes the client's peer address ::1.
    ASSERT_TRUE(server.Start(corpus_.path(), {"--host", "::1", "--maintenance-from", c.sList}));
    struct orvik_options o = ORVIK_OPTIONS_INIT;
    // Bound(10) is in seconds, turned into milliseconds for the option.
    o.timeout_ms = static_cast<int>(orvik_test::Bound(10) * 1000);
    const std::string sHost = "[::1]:" + std::to_string(server.port());
    char *reply = nullptr;
    ASSERT_EQ(ORVIK_OK, orvik_query_ex(sHost.c_str(), 0, "[CMD] RELOAD", 0, 30, &o, &reply,
                                       nullptr))
        << orvik_last_error();
    EXPECT_EQ(c.sReply, std::string(reply));
    orvik_free(reply);
    // The log line is checked only when RELOAD was refused.
    if (std::string(c.sReply) == "error: not allowed\n") {
      EXPECT_TRUE(StdErrShows(server, "refused RELOAD from ::1\n"));
    }
  }
}

TEST_F(ServerAccessTest, CertificateNeededWhenAsked) {
  orvik_test::TempDir certs;
  // Skipped, not failed, when the test certificates cannot be made.
  if (!orvik_test::MakeTestCertificates(certs.path()))
    GTEST_SKIP() << "the openssl command could not make the test certificates";
  ASSERT_TRUE(server_.Start(
      corpus_.path(),
      {"--tls-cert", certs.File("server.pem"), "--tls-key", certs.File("server.key"),
       "--tls-port", "0", "--tls-client-ca", certs.File("ca.pem"), "--maintenance-needs-cert"}));
  // Plain, even from this host: refused, but searches are served.
  ExpectMaintenance("127.0.0.1", false);
  // Over TLS with the client certificate: obeyed.
  const std::string ca = certs.File("ca.pem"), cert = certs.File("client.pem"),
                    key = certs.File("client.key");
  struct orvik_options o = ORVIK_OPTIONS_INIT;
  o.timeout_ms = static_cast<int>(orvik_test::Bound(10) * 1000);
  // TLS with the test CA to check the server, plus the client certificate and key that the
  // server's --tls-client-ca checks.
  o.tls = 1;
  o.tls_ca_file = ca.c_str();
  o.tls_cert_file = cert.c_str();
  o.tls_key_file = key.c_str();
  // TLS is served on its own port, separate from the plain one.
  const std::string sHost = "127.0.0.1:" + std::to_string(server_.tlsPort());
  char *reply = nullptr;
  ASSERT_EQ(ORVIK_OK,
            orvik_query_ex(sHost.c_str(), 0, "[CMD] RELOAD", 0, 30, &o, &reply, nullptr))
      << orvik_last_error();
  EXPECT_EQ("reloaded 2 documents\n", std::string(reply));
  orvik_free(reply);
}

TEST_F(ServerAccessTest, ContradictoryOptionsAreRefusedAtStart) {
  struct {
    std::vector<std::string> args;
    const char *sWords;
  } cases[] = {
      {{"--maintenance-from", "10.0.0.1/8"}, "--maintenance-from: address bits set"},
      {{"--maintenance-from", "local", "--allow-remote-maintenance"},
       "--maintenance-from and --allow-remote-maintenance exclude each other"},
      {{"--maintenance-needs-cert"}, "--maintenance-needs-cert needs --tls-client-ca"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWords);
    // The corpus is always given, so only the options under test can cause the refusal.
    std::vector<std::string> args{"--corpus", corpus_.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const orvik_test::ProcessResult r =
        orvik_test::RunProgram(orvik_test::SearchServerPath(), args, "", "", 30);
    // Each contradiction stops the program at start with exit status 2 and a message holding the
    // expected words.
    EXPECT_EQ(2, r.nExitCode) << r.sErr;
    EXPECT_NE(r.sErr.find(c.sWords), std::string::npos) << r.sErr;
  }
}

}  // namespace
