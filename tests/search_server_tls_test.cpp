// search_server's TLS port over TCP on loopback, spoken to by the library's
// TLS client with certificates made for the run: verified searches beside the
// plain port or alone, resumed sessions (counted by STATS), mutual TLS,
// plain and malformed bytes on the TLS port, stalled handshakes, and the
// options' errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OrvikAgentAPI.h"
#include "loopback_client.h"
#include "process_util.h"
#include "seeded_rng.h"
#include "server_clients.h"
#include "test_paths.h"
#include "tls_test_server.h"

namespace {

using orvik_test::Bound;
using orvik_test::StdErrShows;

class ServerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new orvik_test::TempDir;
    made_ = orvik_test::MakeTestCertificates(certs_->path());
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "the openssl command could not make the test certificates";
    orvik_test::WriteBinaryFile(corpus_.File("tea.txt"), "Tea\nGreen tea.\n");
    orvik_test::WriteBinaryFile(corpus_.File("tea2.txt"), "More tea\nBlack tea.\n");
  }
  static std::string Pem(const std::string &name) { return certs_->File(name + ".pem"); }
  static std::string Key(const std::string &name) { return certs_->File(name + ".key"); }

  // Starts search_server with the test server certificate on a TLS port.
  bool StartTls(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--tls-cert", Pem("server"), "--tls-key", Key("server"),
                                  "--tls-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return server_.Start(corpus_.path(), args);
  }

  struct Call {
    int code = 1;
    std::string reply, error;
  };
  // A request through the library, over TLS trusting the test CA (with the
  // client certificate sClient when given).
  Call Tls(const std::string &sText, const std::string &sHost = "127.0.0.1",
           const std::string &sClient = "", const std::string &sCa = "ca") {
    const std::string ca = Pem(sCa), cert = Pem(sClient), key = Key(sClient);
    struct orvik_options o = ORVIK_OPTIONS_INIT;
    o.timeout_ms = static_cast<int>(Bound(10) * 1000);
    o.tls = 1;
    o.tls_ca_file = ca.c_str();
    if (!sClient.empty()) {
      o.tls_cert_file = cert.c_str();
      o.tls_key_file = key.c_str();
    }
    return Request(sHost + ":" + std::to_string(server_.tlsPort()), sText, o);
  }
  static Call Request(const std::string &sHost, const std::string &sText,
                      const struct orvik_options &o) {
    Call r;
    char *reply = nullptr;
    size_t len = 0;
    r.code = orvik_query_ex(sHost.c_str(), 0, sText.c_str(), 0, 30, &o, &reply, &len);
    if (reply != nullptr) r.reply.assign(reply, len);
    orvik_free(reply);
    r.error = orvik_last_error();
    return r;
  }
  // The server's counts, asked over TLS.
  std::string Stats() { return Tls("[CMD] STATS").reply; }
  // A search on the plain port.
  std::string Plain(const std::string &sText) {
    int n = 0;
    std::string sReply;
    const std::string f =
        orvik_test::RawExchange(server_.port(), orvik_test::RequestFrame(sText, 0, 30));
    return orvik_test::DecodeReplyFrame(f, &n, &sReply) ? sReply : std::string();
  }

  static orvik_test::TempDir *certs_;
  static bool made_;
  orvik_test::TempDir corpus_;
  orvik_test::ServerProcess server_;
};

orvik_test::TempDir *ServerTlsTest::certs_ = nullptr;
bool ServerTlsTest::made_ = false;

TEST_F(ServerTlsTest, AnswersVerifiedSearchesBesideThePlainPort) {
  ASSERT_TRUE(StartTls());
  ASSERT_GT(server_.tlsPort(), 0);
  ASSERT_NE(server_.tlsPort(), server_.port());
  for (const char *host : {"127.0.0.1", "localhost"}) {
    const Call r = Tls("<index><no>1</no><cmd>tea</cmd></index>", host);
    ASSERT_EQ(ORVIK_OK, r.code) << host << ": " << r.error;
    EXPECT_NE(r.reply.find("<total>2</total>"), std::string::npos) << r.reply;
    EXPECT_NE(r.reply.find("<id>tea.txt</id>"), std::string::npos) << r.reply;
  }
  EXPECT_NE(Plain("tea").find("<id>tea.txt</id>"), std::string::npos);
  // The client checks the server's certificate: a client trusting another
  // CA gets nothing.
  const Call untrusted = Tls("tea", "127.0.0.1", "", "other_ca");
  EXPECT_EQ(ORVIK_E_TLS, untrusted.code);
  EXPECT_NE(untrusted.error.find("untrusted issuer"), std::string::npos) << untrusted.error;
  EXPECT_EQ("", untrusted.reply);
  // Commands work over TLS too.
  const Call ver = Tls("[CMD] VER");
  EXPECT_EQ(ORVIK_OK, ver.code) << ver.error;
  EXPECT_EQ(0u, ver.reply.rfind("search_server ", 0)) << ver.reply;
}

TEST_F(ServerTlsTest, TlsAloneWithThePlainPortTurnedOff) {
  ASSERT_TRUE(StartTls({"--port", "none"}));
  EXPECT_EQ(0, server_.port());
  const Call r = Tls("tea");
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_NE(r.reply.find("<id>tea.txt</id>"), std::string::npos) << r.reply;
}

// Every call after the first resumes the session the library kept; the
// server counts full and resumed handshakes alike.
TEST_F(ServerTlsTest, SessionsAreResumed) {
  ASSERT_TRUE(StartTls());
  for (int i = 0; i < 5; ++i) {
    const Call r = Tls("tea");
    ASSERT_EQ(ORVIK_OK, r.code) << i << ": " << r.error;
  }
  // STATS's own handshake, resumed too, is counted before its answer.
  const std::string sStats = Stats();
  EXPECT_NE(sStats.find("tls_handshakes 6 tls_resumed 5 tls_failed 0"), std::string::npos)
      << sStats;
}

TEST_F(ServerTlsTest, MutualTlsRequiresACertificateOfTheClientCa) {
  ASSERT_TRUE(StartTls({"--tls-client-ca", Pem("ca")}));
  const Call ok = Tls("tea", "127.0.0.1", "client");
  ASSERT_EQ(ORVIK_OK, ok.code) << ok.error;
  EXPECT_NE(ok.reply.find("<id>tea.txt</id>"), std::string::npos) << ok.reply;
  struct {
    const char *sClient;
    const char *sWords;  // of the client's error: the server's alert reached it
  } refused[] = {
      {"", "peer certificate required: the server wants a client certificate"},
      {"stranger", "peer certificate required: the server did not accept"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.sClient);
    const Call r = Tls("tea", "127.0.0.1", c.sClient);
    EXPECT_EQ(ORVIK_E_TLS, r.code);
    EXPECT_NE(r.error.find(c.sWords), std::string::npos) << r.error;
    EXPECT_EQ("", r.reply);
  }
  EXPECT_TRUE(StdErrShows(server_, "TLS handshake failed: "));
  // A session resumed with a client certificate still serves.
  const Call again = Tls("tea", "127.0.0.1", "client");
  EXPECT_EQ(ORVIK_OK, again.code) << again.error;
}

// What is not a TLS client on the TLS port ends its own connection with no
// reply frame; TLS and plain clients are served on.
TEST_F(ServerTlsTest, BadBytesOnTheTlsPortEndOnlyTheirConnection) {
  ASSERT_TRUE(StartTls());
  orvik_test::SeededRng rng(7);
  std::string random(600, '\0');
  for (char &ch : random) ch = static_cast<char>(rng.Next());
  // A ClientHello's record and handshake headers announcing more than come.
  const std::string truncatedHello("\x16\x03\x01\x00\xf0\x01\x00\x00\xec\x03\x03" "abcdefgh",
                                   19);
  struct {
    const char *sWhat;
    std::string bytes;
  } cases[] = {
      {"plain request", orvik_test::RequestFrame("tea", 0, 30)},
      {"random bytes", random},
      {"truncated ClientHello", truncatedHello},
      {"HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
      {"nothing", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    bool bConnected = false;
    const std::string got =
        orvik_test::RawExchange(server_.tlsPort(), c.bytes, true, 20, &bConnected);
    EXPECT_TRUE(bConnected);
    // At most an alert record (content type 21), never a reply frame.
    if (!got.empty()) {
      EXPECT_EQ('\x15', got[0]) << got.size() << " bytes";
    }
    EXPECT_EQ(ORVIK_OK, Tls("tea").code);
  }
  EXPECT_NE(Plain("tea").find("<id>tea.txt</id>"), std::string::npos);
  EXPECT_TRUE(StdErrShows(server_, "TLS handshake failed: "));
  // The library's plain client on the TLS port gets an error, not an answer.
  struct orvik_options plain = ORVIK_OPTIONS_INIT;
  plain.timeout_ms = static_cast<int>(Bound(10) * 1000);
  const Call r = Request("127.0.0.1:" + std::to_string(server_.tlsPort()), "tea", plain);
  EXPECT_NE(ORVIK_OK, r.code);
  EXPECT_EQ("", r.reply);
}

// A handshake that stalls costs its descriptor until its own deadline.
TEST_F(ServerTlsTest, StalledHandshakeIsClosedAtItsDeadline) {
  ASSERT_TRUE(StartTls({"--tls-handshake-timeout", "1", "--timeout", "30"}));
  const int silent = orvik_test::ConnectLoopback(server_.tlsPort());
  const int halfHello = orvik_test::ConnectLoopback(server_.tlsPort());
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfHello, 0);
  ASSERT_TRUE(orvik_test::SendAll(halfHello, std::string("\x16\x03\x01\x00\xf0\x01", 6)));
  const auto t0 = std::chrono::steady_clock::now();
  // Served meanwhile.
  EXPECT_EQ(ORVIK_OK, Tls("tea").code);
  EXPECT_TRUE(orvik_test::ClosedByServer(silent, Bound(5)));
  EXPECT_TRUE(orvik_test::ClosedByServer(halfHello, Bound(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800));
  close(silent);
  close(halfHello);
  EXPECT_TRUE(StdErrShows(server_, "TLS handshake not complete within 1 s"));
  const std::string sStats = Stats();
  EXPECT_NE(sStats.find("tls_failed 2"), std::string::npos) << sStats;
}

// At the connection cap, a connection still in its handshake is the oldest
// without a request and makes room for a newcomer.
TEST_F(ServerTlsTest, HandshakesAtTheCapMakeRoom) {
  ASSERT_TRUE(StartTls({"--max-connections", "8", "--tls-handshake-timeout", "30"}));
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    const int fd = orvik_test::ConnectLoopback(server_.tlsPort());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  const Call r = Tls("tea");
  EXPECT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_TRUE(orvik_test::ClosedByServer(silent[0], Bound(5)));
  EXPECT_TRUE(StdErrShows(server_, "closed the oldest connection without a request"));
  for (int fd : silent) close(fd);
}

// A body far over the first window of request memory, read through TLS.
TEST_F(ServerTlsTest, LongBodiesAreReadWhole) {
  ASSERT_TRUE(StartTls());
  std::string sText = "<index><no>1</no><cmd>tea";
  while (sText.size() < 300000) sText += " green";
  sText += "</cmd></index>";
  const Call r = Tls(sText);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  // Too many terms for a search, which the server can say only once it has
  // read the whole text.
  EXPECT_EQ(0u, r.reply.rfind("error: ", 0)) << r.reply.substr(0, 200);
}

TEST_F(ServerTlsTest, OptionsThatCannotWorkAreRefusedAtStart) {
  const std::string sServer = orvik_test::SearchServerPath();
  struct {
    std::vector<std::string> args;
    int nExit;
    std::string sWords;
  } cases[] = {
      {{"--port", "none"}, 2, "--port none needs --tls-port"},
      {{"--tls-port", "0"}, 2, "--tls-port needs --tls-cert and --tls-key"},
      {{"--tls-cert", Pem("server"), "--tls-key", Key("server")}, 2,
       "--tls-cert and --tls-key need --tls-port"},
      {{"--tls-client-ca", Pem("ca")}, 2, "--tls-client-ca needs --tls-port"},
      {{"--port", "none", "--port-file", corpus_.File("p"), "--tls-port", "0", "--tls-cert",
        Pem("server"), "--tls-key", Key("server")},
       2, "--port-file names the plain port"},
      {{"--tls-port", "0", "--tls-cert", Pem("server"), "--tls-key", Key("other")}, 1,
       "--tls-key: cannot use " + Key("other") + ": key values mismatch"},
      {{"--tls-port", "0", "--tls-cert", corpus_.File("none.pem"), "--tls-key", Key("server")},
       1, "--tls-cert: cannot use"},
      {{"--tls-port", "0", "--tls-cert", Pem("server"), "--tls-key", Key("server"),
        "--tls-client-ca", Key("server")},
       1, "--tls-client-ca: "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"--corpus", corpus_.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const orvik_test::ProcessResult r = orvik_test::RunProgram(sServer, args, "", "", 30);
    SCOPED_TRACE(c.sWords.c_str());
    EXPECT_EQ(c.nExit, r.nExitCode) << r.sErr;
    EXPECT_NE(r.sErr.find(c.sWords), std::string::npos) << r.sErr;
    // Nothing of a key is ever printed.
    EXPECT_EQ(r.sErr.find("PRIVATE KEY"), std::string::npos);
  }
}

// Many TLS clients at once, each with its own handshakes and sessions.
class ServerTlsConcurrentTest : public ServerTlsTest {};

TEST_F(ServerTlsConcurrentTest, ManyClientsAtOnceAreAllAnswered) {
  ASSERT_TRUE(StartTls());
  std::atomic<int> nAnswered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t]() {
      for (int i = 0; i < 15; ++i) {
        const Call r = Tls(t % 2 ? "tea" : "<index><no>1</no><cmd>black</cmd></index>",
                           t % 3 ? "127.0.0.1" : "localhost");
        if (r.code == ORVIK_OK && r.reply.find("<doc>") != std::string::npos) ++nAnswered;
      }
    });
  }
  for (std::thread &c : clients) c.join();
  EXPECT_EQ(90, nAnswered.load());
}

}  // namespace
