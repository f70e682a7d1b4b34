// TLS from the client's side, against a TLS test server with certificates
// made for the run: verification and the words of each failure, mutual TLS,
// resumed sessions, the handshake within the connect budget, and never a
// fall-back to plain text.
#include <poll.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvikAgentAPI.h"
#include "ServerHealth.h"
#include "orvik.hpp"
#include "TlsSessionCache.h"
#include "qlz_blocks.h"
#include "process_util.h"
#include "scripted_server.h"
#include "test_paths.h"
#include "time_slack.h"
#include "tls_test_server.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;
using orvik_test::TlsServerConfig;
using orvik_test::TlsTestServer;

// The certificates are made once per suite into one temporary directory that every test shares.
// When they cannot be made, each test is skipped in SetUp.
class Tls : public ::testing::Test {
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
    CServerHealth::Instance().Forget();
  }

  // Certificates are named <name>.pem and keys <name>.key in that directory.
  static std::string Cert(const char *name) { return certs_->File(std::string(name) + ".pem"); }
  static std::string Key(const char *name) { return certs_->File(std::string(name) + ".key"); }

  static TlsServerConfig Serving(const char *name) {
    TlsServerConfig c;
    c.cert_file = Cert(name);
    c.key_file = Key(name);
    return c;
  }

  // Options that trust the test CA.
  struct orvik_options Trusting() {
    // ca_ is a fixture member because o.tls_ca_file points into it. The returned options are
    // usable only while the fixture lives and until Trusting runs again.
    struct orvik_options o = ORVIK_OPTIONS_INIT;
    o.timeout_ms = 5000;
    o.tls = 1;
    ca_ = Cert("ca");
    o.tls_ca_file = ca_.c_str();
    return o;
  }

  struct Result {
    int code = 1;
    std::string reply, error;
  };
  // The reply is copied before orvik_free, and the error text is read after the call. An empty
  // error string therefore means the library reported none.
  static Result Call(const std::string &host, const struct orvik_options &o) {
    Result r;
    char *reply = nullptr;
    size_t len = 0;
    r.code = orvik_query_ex(host.c_str(), 0, "tea", 0, 30, &o, &reply, &len);
    if (reply != nullptr) r.reply.assign(reply, len);
    orvik_free(reply);
    r.error = orvik_last_error();
    return r;
  }

  static orvik_test::TempDir *certs_;
  static bool made_;
  // cert_ and key_ keep alive the strings whose c_str pointers a test puts into its options.
  std::string ca_, cert_, key_;
};

orvik_test::TempDir *Tls::certs_ = nullptr;
bool Tls::made_ = false;

// Three targets: the IPv4 address, a name, and the bracketed IPv6 literal. Two requests land on v4
// and one on v6, so the total is 3, and the first v4 text is "tea" once the server drops the
// 12-byte head.
TEST_F(Tls, AVerifiedServerAnswersByNameAndByAddress) {
  TlsTestServer v4(Serving("server"));
  TlsServerConfig six = Serving("server");
  six.ipv6 = true;
  TlsTestServer v6(six);
  ASSERT_TRUE(v4.ok());
  const struct orvik_options o = Trusting();
  for (const std::string &host : {"127.0.0.1:" + std::to_string(v4.port()),
                                 "localhost:" + std::to_string(v4.port()),
                                 "[::1]:" + std::to_string(v6.port())}) {
    const Result r = Call(host, o);
    ASSERT_EQ(ORVIK_OK, r.code) << host << ": " << r.error;
    EXPECT_EQ("ok", r.reply);
  }
  EXPECT_EQ(3u, v4.Texts().size() + v6.Texts().size());
  EXPECT_EQ("tea", v4.Texts()[0]);
}

TEST_F(Tls, EachFailedCheckHasItsCodeAndWords) {
  struct Case {
    const char *what;
    TlsServerConfig server;
    // When true, tls_ca_file is cleared, so the test CA is not trusted.
    bool bSystemStore;  // the client trusts only the system's store
    const char *words;
  };
  TlsServerConfig old = Serving("server");
  old.tls11_only = true;
  TlsServerConfig wantsClient = Serving("server");
  wantsClient.client_ca_file = Cert("ca");
  TlsServerConfig wantsClient12 = wantsClient;
  wantsClient12.tls12_only = true;
  // Matching is by substring. The TLS 1.3 client-certificate case omits the "failed at tls: "
  // prefix, so it passes whatever words come before it.
  const Case cases[] = {
      {"self-signed", Serving("self"), false, "failed at tls: untrusted issuer: "},
      {"unknown CA", Serving("server"), true, "failed at tls: untrusted issuer: "},
      {"another name", Serving("other"), false,
       "failed at tls: name mismatch: the server's certificate does not name 127.0.0.1"},
      {"expired", Serving("expired"), false, "failed at tls: certificate expired"},
      {"TLS 1.1 only", old, false, "failed at tls: no shared protocol version"},
      {"client certificate wanted (TLS 1.3)", wantsClient, false,
       "peer certificate required: the server wants a client certificate"},
      {"client certificate wanted (TLS 1.2)", wantsClient12, false,
       "failed at tls: peer certificate required: the server wants a client certificate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(c.server);
    ASSERT_TRUE(server.ok());
    struct orvik_options o = Trusting();
    if (c.bSystemStore) o.tls_ca_file = nullptr;
    const Result r = Call("127.0.0.1:" + std::to_string(server.port()), o);
    EXPECT_EQ(ORVIK_E_TLS, r.code) << r.error;
    EXPECT_NE(std::string::npos, r.error.find(c.words)) << r.error;
    // An empty list shows the server never read a request body, so nothing was sent after the
    // failed check.
    EXPECT_TRUE(server.Texts().empty()) << "the request went out";
  }
}

// The plain server answers with an unencrypted frame and the closing server hangs up at once. Both
// must end in ORVIK_E_TLS, and no captured request bytes may contain "tea".
TEST_F(Tls, NeverPlainTextToAServerThatDoesNotSpeakTls) {
  ScriptedServer plain(ScriptedReply::Frame(orvik_test::CompressToBlock("plain")));
  ScriptedServer closing(ScriptedReply::CloseAtOnce());
  const struct orvik_options o = Trusting();
  Result r = Call("127.0.0.1:" + std::to_string(plain.port()), o);
  EXPECT_EQ(ORVIK_E_TLS, r.code) << r.error;
  EXPECT_NE(std::string::npos, r.error.find("failed at tls: ")) << r.error;
  for (const auto &req : plain.Requests())
    EXPECT_EQ(std::string::npos, (req.length_field + req.body).find("tea")) << "sent in the clear";
  r = Call("127.0.0.1:" + std::to_string(closing.port()), o);
  EXPECT_EQ(ORVIK_E_TLS, r.code) << r.error;
  EXPECT_NE(std::string::npos, r.error.find("failed at tls: handshake cut")) << r.error;
}

// With verification off and no CA file, a self-signed certificate is accepted.
TEST_F(Tls, VerificationOffTakesAnyCertificate) {
  TlsTestServer self(Serving("self"));
  struct orvik_options o = Trusting();
  o.tls_ca_file = nullptr;
  o.tls_insecure_no_verify = 1;
  const Result r = Call("127.0.0.1:" + std::to_string(self.port()), o);
  EXPECT_EQ(ORVIK_OK, r.code) << r.error;
}

// Three steps against one server. An accepted client certificate records its common name. A
// certificate from outside the CA is refused as "peer certificate required". A missing certificate
// file gives an error that names the path.
TEST_F(Tls, MutualTlsWithAndWithoutAnAcceptedCertificate) {
  TlsServerConfig config = Serving("server");
  config.client_ca_file = Cert("ca");
  TlsTestServer server(config);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct orvik_options o = Trusting();
  cert_ = Cert("client");
  key_ = Key("client");
  o.tls_cert_file = cert_.c_str();
  o.tls_key_file = key_.c_str();
  Result r = Call(host, o);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  ASSERT_EQ(1u, server.ClientNames().size());
  EXPECT_EQ("orvik test client", server.ClientNames()[0]);
  const std::string strangerCert = Cert("stranger"), strangerKey = Key("stranger");
  o.tls_cert_file = strangerCert.c_str();
  o.tls_key_file = strangerKey.c_str();
  r = Call(host, o);
  EXPECT_EQ(ORVIK_E_TLS, r.code);
  EXPECT_NE(std::string::npos, r.error.find("peer certificate required")) << r.error;
  const std::string missing = certs_->File("missing.pem");
  o.tls_cert_file = missing.c_str();
  r = Call(host, o);
  EXPECT_EQ(ORVIK_E_TLS, r.code);
  EXPECT_NE(std::string::npos, r.error.find("cannot read the client certificate " + missing))
      << r.error;
}

// Each protocol version gets a fresh server and five calls. Only the first call does a full
// handshake, so 4 of the 5 must resume. Afterwards the client session cache must hold at least 2
// sessions.
TEST_F(Tls, SessionsAreResumed) {
  for (bool bTls12 : {false, true}) {
    SCOPED_TRACE(bTls12 ? "TLS 1.2" : "TLS 1.3");
    TlsServerConfig config = Serving("server");
    config.tls12_only = bTls12;
    TlsTestServer server(config);
    const struct orvik_options o = Trusting();
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(ORVIK_OK, Call("localhost:" + std::to_string(server.port()), o).code);
    EXPECT_EQ(5, server.Handshakes());
    EXPECT_EQ(4, server.Resumed());
  }
  EXPECT_GE(CountTlsSessions(), 2u);
}

// The mute server accepts the connection but never answers the handshake. The 200 ms connect
// budget must end it long before the 3000 ms timeout, allowing 10 ms early and SlackMs(300) late.
TEST_F(Tls, TheHandshakeIsBoundedByTheConnectBudgetAndCanBeCancelled) {
  ScriptedServer mute(ScriptedReply::NeverAnswer());  // accepts, never speaks TLS
  struct orvik_options o = Trusting();
  o.timeout_ms = 3000;
  o.connect_budget_ms = 200;
  const std::string host = "127.0.0.1:" + std::to_string(mute.port());
  const auto t0 = std::chrono::steady_clock::now();
  Result r = Call(host, o);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ORVIK_E_TIMEOUT, r.code);
  EXPECT_EQ("query to " + host + " failed at tls: no TLS handshake within the connect budget of 200 ms",
            r.error);
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 200 + orvik_test::SlackMs(300));

  // Through the engine, cancelled during the handshake.
  o.connect_budget_ms = 0;
  orvik_request *req = nullptr;
  ASSERT_EQ(ORVIK_OK, orvik_request_start(host.c_str(), 0, "tea", 0, 30, &o, &req));
  for (int i = 0; i < 50 && orvik_request_step(req) == ORVIK_PENDING; ++i) {
    int events = 0, timeout = 0;
    struct pollfd p = {orvik_request_wait(req, &events, &timeout),
                       static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0};
    poll(&p, 1, 10);
  }
  orvik_request_cancel(req);
  EXPECT_EQ(ORVIK_E_CANCELLED, orvik_request_step(req));
  EXPECT_EQ("query to " + host + " failed at tls: cancelled by the caller",
            std::string(orvik_request_error(req)));
  orvik_request_free(req);
}

// The C++ client takes the same TLS settings. Clearing tls_ca_file leaves only the system store,
// which does not trust the test CA, so the second query ends in ORVIK_E_TLS.
TEST_F(Tls, TheCppClientTakesTlsOptions) {
  TlsTestServer server(Serving("server"));
  orvik::Options options;
  options.timeout_ms = 5000;
  options.tls = true;
  options.tls_ca_file = Cert("ca");
  const orvik::Client client("localhost:" + std::to_string(server.port()), 0, options);
  const orvik::Reply r = client.query("tea");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ("ok", r.text());
  options.tls_ca_file.clear();
  const orvik::Reply untrusted =
      orvik::Client("localhost:" + std::to_string(server.port()), 0, options).query("tea");
  EXPECT_EQ(ORVIK_E_TLS, untrusted.status());
}

// The console program reads SearchAgent.xml from its working directory, and each case rewrites
// that file. The first config trusts the test CA and succeeds. The second has no CA and exits 1.
// The third uses the value "yes" for TLS and must be reported as a settings error.
TEST_F(Tls, TheConsoleSpeaksTlsFromItsSettings) {
  TlsTestServer server(Serving("server"));
  orvik_test::TempDir dir;
  const std::string common = "<ServerIP>localhost</ServerIP><Port>" +
                             std::to_string(server.port()) + "</Port><TLS>1</TLS>";
  orvik_test::WriteBinaryFile(dir.File("SearchAgent.xml"),
                              common + "<TLSCAFile>" + Cert("ca") + "</TLSCAFile>");
  orvik_test::ProcessResult r =
      orvik_test::RunProgram(orvik_test::SearchAgentPath(), {"tea"}, dir.path(), "", 60);
  EXPECT_EQ(0, r.nExitCode) << r.sErr;
  EXPECT_EQ("ok", r.sOut);
  ASSERT_EQ(1u, server.Texts().size());
  // The server records the body after its 12-byte head, so this is the console's request text
  // exactly as sent.
  EXPECT_EQ("<index><no>1</no><cmd>tea </cmd></index>", server.Texts()[0]);
  // The system's store does not know the test CA.
  orvik_test::WriteBinaryFile(dir.File("SearchAgent.xml"), common);
  r = orvik_test::RunProgram(orvik_test::SearchAgentPath(), {"tea"}, dir.path(), "", 60);
  EXPECT_EQ(1, r.nExitCode);
  EXPECT_EQ("", r.sOut);
  EXPECT_EQ(0u, r.sErr.find("search_agent: query to localhost:" + std::to_string(server.port()) +
                            " failed at tls: untrusted issuer"))
      << r.sErr;
  orvik_test::WriteBinaryFile(dir.File("SearchAgent.xml"),
                              "<ServerIP>localhost</ServerIP><Port>1</Port><TLS>yes</TLS>");
  r = orvik_test::RunProgram(orvik_test::SearchAgentPath(), {"tea"}, dir.path(), "", 60);
  EXPECT_EQ(1, r.nExitCode);
  EXPECT_NE(std::string::npos, r.sErr.find("TLS in ")) << r.sErr;
}

// Threads sharing the contexts and the session cache.
class TlsConcurrent : public Tls {};

// 4 threads × 10 calls give 40 handshakes. Requiring at least 30 resumed allows up to 10 full
// handshakes while the threads race to fill the shared session cache.
TEST_F(TlsConcurrent, ThreadsShareContextsAndSessions) {
  TlsTestServer server(Serving("server"));
  const struct orvik_options o = Trusting();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (Call(host, o).code != ORVIK_OK) ++failures;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(40, server.Handshakes());
  EXPECT_GE(server.Resumed(), 30);
}

// size is set to the offset of tls, so the library must ignore every field from tls onward and
// talk plain text, which the plain server answers with "plain".
TEST_F(Tls, OptionsOfAnEarlierSizeStayPlain) {
  // A caller built before the TLS fields knows only the first five.
  ScriptedServer plain(ScriptedReply::Frame(orvik_test::CompressToBlock("plain")));
  struct orvik_options o = Trusting();  // tls set, but beyond the size given
  o.size = offsetof(struct orvik_options, tls);
  const Result r = Call("127.0.0.1:" + std::to_string(plain.port()), o);
  EXPECT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_EQ("plain", r.reply);
  o = Trusting();
  // A tls value other than 0 or 1 within the given size is an argument error.
  o.tls = 2;
  EXPECT_EQ(ORVIK_E_ARGUMENT, Call("127.0.0.1:1", o).code);
}

}  // namespace
