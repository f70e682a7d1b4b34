// orvik_query over a server list, against loopback servers that refuse,
// drop connects, accept and never answer, close under the request or answer:
// which entries a call tries, in what order, how often a search and a
// command are sent, what the budgets cost, what the back-off skips and what
// the failure names. And IPv6 and names against search_server, beside the
// original calls, which keep to one IPv4 server.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvikAgentAPI.h"
#include "RequestText.h"
#include "ServerHealth.h"
#include "fd_capture.h"
#include "log_files.h"
#include "process_util.h"
#include "qlz_blocks.h"
#include "scripted_server.h"
#include "silent_listeners.h"
#include "test_paths.h"
#include "time_slack.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;
using Clock = std::chrono::steady_clock;

ScriptedReply Answer(const std::string &text) {
  return ScriptedReply::Frame(orvik_test::CompressToBlock(text));
}

std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Result {
  int code = 1;
  std::string reply;
  std::string error;
  long long ms = 0;
};

Result Call(const std::string &hosts, const char *text, int timeout_ms,
            const orvik_query_options *options = nullptr, int port = 9) {
  Result r;
  char *reply = nullptr;
  size_t len = 0;
  const auto t0 = Clock::now();
  r.code = orvik_query_opts(hosts.c_str(), port, text, 0, 30, timeout_ms, options, &reply, &len);
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  if (reply != nullptr) r.reply.assign(reply, len);
  orvik_free(reply);
  r.error = orvik_last_error();
  return r;
}

// The parts of a list's failure text, one per entry tried.
std::vector<std::string> Parts(const std::string &error) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t end = error.find("; ", at);
    parts.push_back(error.substr(at, end - at));
    if (end == std::string::npos) return parts;
    at = end + 2;
  }
}

int Requests(const ScriptedServer &s) { return static_cast<int>(s.Requests().size()); }

// Each test starts with a process that knows nothing of any server.
class Failover : public ::testing::Test {
 protected:
  void SetUp() override { CServerHealth::Instance().Forget(); }
  void TearDown() override { CServerHealth::Instance().Forget(); }
  // Puts an entry behind the others (tried last) for the next calls.
  static void Demote(int port) { CServerHealth::Instance().Failed(Local(port)); }
};

TEST_F(Failover, RefusedAndUnreachableEntriesGiveWayToOneThatAnswers) {
  orvik_test::BlackHole hole;
  ASSERT_TRUE(hole.ok()) << "the system answered every connect";
  ScriptedServer good(Answer("found"));
  const int refused = orvik_test::RefusingPort();
  const std::string list = Local(refused) + "," + Local(hole.port()) + "," + Local(good.port());
  Demote(good.port());  // so that both bad entries come first, in either order
  const orvik_query_options budgets = {200, 0};
  Result r = Call(list, "q", 3000, &budgets);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_EQ("found", r.reply);
  EXPECT_GE(r.ms, 190) << "the unreachable entry was not waited for";
  EXPECT_LT(r.ms, 1500) << "the connect budget did not hold";
  EXPECT_EQ(1, Requests(good));
  // Both failures are remembered, the success forgotten: the next call goes
  // straight to the server that answers.
  auto &health = CServerHealth::Instance();
  EXPECT_TRUE(health.IsBackedOff(Local(refused)));
  EXPECT_TRUE(health.IsBackedOff(Local(hole.port())));
  EXPECT_FALSE(health.IsBackedOff(Local(good.port())));
  const orvik_query_options patient = {2000, 0};  // trying the black hole would cost 2 s
  r = Call(list, "q", 3000, &patient);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_LT(r.ms, 1500);
  EXPECT_EQ(2, Requests(good));
  // The default connect budget of a list is one second.
  health.Forget();
  Demote(good.port());
  r = Call(Local(hole.port()) + "," + Local(good.port()), "q", 5000);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_GE(r.ms, 990);
  EXPECT_LT(r.ms, 2500);
}

TEST_F(Failover, ASilentServerCostsTheAttemptBudgetAtMost) {
  ScriptedServer silent(ScriptedReply::NeverAnswer());
  ScriptedServer good(Answer("found"));
  Demote(good.port());
  const std::string list = Local(silent.port()) + "," + Local(good.port());
  // Default: half of what is left of the deadline.
  Result r = Call(list, "q", 1000);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_GE(r.ms, 490);
  EXPECT_LT(r.ms, 1000);
  EXPECT_EQ(1, Requests(silent));
  EXPECT_EQ(1, Requests(good));
  // Set by the caller, and honoured without a deadline too.
  CServerHealth::Instance().Forget();
  Demote(good.port());
  const orvik_query_options budgets = {0, 150};
  r = Call(list, "q", 0, &budgets);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_GE(r.ms, 140);
  EXPECT_LT(r.ms, 1000);
  EXPECT_EQ(2, Requests(silent));
  // Backed off: later calls do not go there while the back-off lasts.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(ORVIK_OK, Call(list, "q", 1000).code);
  EXPECT_EQ(2, Requests(silent));
  EXPECT_EQ(22, Requests(good));
}

TEST_F(Failover, ASearchGoesToEveryEntryACommandOnce) {
  const std::string envelopedCommand = "<index><no>1</no><cmd>[CMD] RELOAD </cmd></index>";
  for (ScriptedReply failing : {ScriptedReply::CloseAfterRequest(), ScriptedReply::NeverAnswer()}) {
    const bool silent = failing.action == ScriptedReply::Action::kSendAndHold;
    for (const std::string &text :
         {std::string("<index><no>1</no><cmd>beijing</cmd></index>"), std::string("beijing"),
          envelopedCommand, std::string("[CMD] VER ")}) {
      CServerHealth::Instance().Forget();
      ScriptedServer a(failing), b(failing), c(failing);
      const std::string list = Local(a.port()) + "," + Local(b.port()) + "," + Local(c.port());
      const Result r = Call(list, text.c_str(), 1200);
      const bool command = IsCommandText(text);
      EXPECT_EQ(silent ? ORVIK_E_TIMEOUT : ORVIK_E_RECEIVE, r.code) << text;
      EXPECT_EQ(command ? 1 : 3, Requests(a) + Requests(b) + Requests(c)) << text << ": " << r.error;
      EXPECT_EQ(command ? 1u : 3u, Parts(r.error).size() - (command ? 1 : 0)) << r.error;
      if (command) {
        EXPECT_EQ("a maintenance command is not sent to another server", Parts(r.error).back());
      }
      if (silent) {
        EXPECT_LT(r.ms, 1200 + orvik_test::SlackMs(50)) << text;
      }
    }
  }
  // Sent once and failed, a search is answered by the next entry.
  ScriptedServer closing(ScriptedReply::CloseAfterRequest()), good(Answer("found"));
  Demote(good.port());
  const Result r = Call(Local(closing.port()) + "," + Local(good.port()), "beijing", 2000);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_EQ(1, Requests(closing));
  EXPECT_EQ(1, Requests(good));
}

TEST_F(Failover, HealthyEntriesShareTheCallsEvenly) {
  ScriptedServer a(Answer("a")), b(Answer("b")), c(Answer("c"));
  const std::string list = Local(a.port()) + "," + Local(b.port()) + "," + Local(c.port());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ORVIK_OK, Call(list, "q", 2000).code);
  EXPECT_EQ(100, Requests(a));
  EXPECT_EQ(100, Requests(b));
  EXPECT_EQ(100, Requests(c));
}

TEST_F(Failover, EveryEntryTriedIsNamedWithItsReasonInOrder) {
  const int p1 = orvik_test::RefusingPort(), p2 = orvik_test::RefusingPort(),
            p3 = orvik_test::RefusingPort();
  const std::string names[] = {Local(p1), Local(p2), Local(p3)};
  const std::string list = names[0] + ", " + names[1] + " ," + names[2];
  for (int call = 0; call < 2; ++call) {  // the second with every entry backed off
    const Result r = Call(list, "q", 2000);
    EXPECT_EQ(ORVIK_E_CONNECT, r.code);
    const std::vector<std::string> parts = Parts(r.error);
    ASSERT_EQ(3u, parts.size()) << r.error;
    size_t first = 0;
    while (first < 3 && parts[0].find(names[first] + " ") == std::string::npos) ++first;
    ASSERT_LT(first, 3u) << r.error;
    for (size_t k = 0; k < 3; ++k)
      EXPECT_EQ("query to " + names[(first + k) % 3] + " failed at connect: " + strerror(ECONNREFUSED),
                parts[k]);
  }
  // Time running out before an entry's turn is said too.
  ScriptedServer silent(ScriptedReply::NeverAnswer());
  const orvik_query_options budgets = {0, 400};
  Demote(p1);
  const Result r = Call(Local(silent.port()) + "," + Local(p1), "q", 300, &budgets);
  EXPECT_EQ(ORVIK_E_TIMEOUT, r.code);
  EXPECT_EQ("query to " + Local(silent.port()) +
                " failed at receive: deadline of 300 ms passed (0 of 4 length bytes); "
                "deadline of 300 ms passed before " + Local(p1) + " was tried",
            r.error);
}

TEST_F(Failover, MalformedListsAndBudgetsAreRefusedBeforeAnyConnection) {
  ScriptedServer server(Answer("x"));
  Result r = Call(Local(server.port()) + ",b:x", "q", 0);
  EXPECT_EQ(ORVIK_E_ARGUMENT, r.code);
  EXPECT_EQ("query refused: host list: entry 2 \"b:x\": port is not a number from 0 to 65535",
            r.error);
  r = Call(Local(server.port()) + ",[::1", "q", 0);
  EXPECT_EQ(ORVIK_E_ARGUMENT, r.code);
  EXPECT_EQ("query refused: host list: entry 2 \"[::1\": unclosed bracket", r.error);
  const orvik_query_options negative[] = {{-1, 0}, {0, -1}};
  for (const orvik_query_options &o : negative) {
    r = Call(Local(server.port()), "q", 0, &o);
    EXPECT_EQ(ORVIK_E_ARGUMENT, r.code);
    EXPECT_EQ("query refused: negative budget", r.error);
  }
  EXPECT_EQ(0, server.Connections());
}

TEST_F(Failover, OneServerWaitsAsBeforeUnlessABudgetIsGiven) {
  orvik_test::BlackHole hole;
  ASSERT_TRUE(hole.ok());
  Result r = Call(Local(hole.port()), "q", 300);
  EXPECT_EQ(ORVIK_E_TIMEOUT, r.code);
  EXPECT_EQ("query to " + Local(hole.port()) + " failed at connect: no connection within the deadline of 300 ms",
            r.error);
  EXPECT_GE(r.ms, 290);
  const orvik_query_options budgets = {100, 50};  // the attempt budget: no other entry
  r = Call(Local(hole.port()), "q", 3000, &budgets);
  EXPECT_EQ(ORVIK_E_TIMEOUT, r.code);
  EXPECT_EQ("query to " + Local(hole.port()) + " failed at connect: no connection within the connect budget of 100 ms",
            r.error);
  EXPECT_LT(r.ms, 1000);
  EXPECT_FALSE(CServerHealth::Instance().IsBackedOff(Local(hole.port())))
      << "a lone server keeps no record";
}

// search_server on ::1 and on 127.0.0.1: IPv6 entries and names for the
// embedding call; the original calls still take one IPv4 server only.
TEST_F(Failover, IPv6AndNamesReachSearchServer) {
  orvik_test::ServerProcess v6, v4, any6;
  const std::string corpus = orvik_test::SourceDir() + "/samples/corpus";
  ASSERT_TRUE(v6.Start(corpus, {"--host", "::1"}));
  ASSERT_TRUE(v4.Start(corpus));
  ASSERT_TRUE(any6.Start(corpus, {"--host", "::"}));
  const std::string v6port = std::to_string(v6.port());
  const struct {
    std::string hosts;
    int port;
  } good[] = {
      {"::1", v6.port()},
      {"[::1]", v6.port()},
      {"[::1]:" + v6port, 9},
      {"localhost", v4.port()},
      {"localhost:" + std::to_string(v4.port()) + ",[::1]:" + v6port, 9},
      {"127.0.0.1:" + std::to_string(v4.port()) + ",[::1]:" + v6port, 9},
      {"::1", any6.port()},
  };
  for (const auto &g : good) {
    for (int i = 0; i < 2; ++i) {  // both entries of the two-entry lists
      const Result r = Call(g.hosts, "beijing", 5000, nullptr, g.port);
      ASSERT_EQ(ORVIK_OK, r.code) << g.hosts << ": " << r.error;
      EXPECT_EQ(0u, r.reply.find("<result><total>")) << g.hosts;
    }
  }
  // search_server takes IPv4 and IPv6 addresses, nothing else.
  const orvik_test::ProcessResult bad = orvik_test::RunProgram(
      orvik_test::SearchServerPath(), {"--corpus", corpus, "--host", "localhost"}, "", "", 30);
  EXPECT_EQ(2, bad.nExitCode);
  EXPECT_EQ("search_server: --host is not an IPv4 or IPv6 address: localhost\n", bad.sErr);

  // The original calls: an IPv6 address does not resolve as IPv4, a list is
  // one host name that does not resolve.
  orvik_test::ScopedWorkDir dir;
  ASSERT_TRUE(dir.entered());
  orvik_test::ScopedLogPath logs(dir.path());
  for (const std::string &host : {std::string("::1"), "127.0.0.1:" + std::to_string(v4.port()) +
                                                         ",127.0.0.1"}) {
    orvik_test::FdCapture out(1);
    EXPECT_EQ(nullptr, orvik_query_client_ex("beijing", 0, 30, host.c_str(), v6.port(), 2000));
    EXPECT_EQ(0u, out.Finish().find("Error ")) << host;
  }
  orvik_test::LogWatch errs(dir.path(), ".err");
  EXPECT_NE(nullptr, orvik_query_client("beijing", 0, 30, "localhost", v4.port()));
  EXPECT_TRUE(errs.NewLines().empty());
  orvik_query_client_exit();
}

}  // namespace

namespace {

TEST_F(Failover, ASearchGoesOnWhileTheDeadlineLastsAndEntriesRemain) {
  ScriptedServer silent1(ScriptedReply::NeverAnswer()), silent2(ScriptedReply::NeverAnswer());
  ScriptedServer good(Answer("found"));
  // The two silent entries are tried first.
  Demote(good.port());
  const Result r =
      Call(Local(silent1.port()) + "," + Local(silent2.port()) + "," + Local(good.port()), "q",
           3000);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_EQ("found", r.reply);
  EXPECT_EQ(1, Requests(silent1));
  EXPECT_EQ(1, Requests(silent2));
  // Half of 3 s, then half of what was left.
  EXPECT_GE(r.ms, 2240);
  EXPECT_LT(r.ms, 3000 + orvik_test::SlackMs(50));
}

TEST_F(Failover, ASentCommandWaitsWithinTheDeadlineAlone) {
  // Answers a command after 800 ms: past half the deadline, within all of it.
  ScriptedServer late([](const orvik_test::RecordedRequest &) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return Answer("done");
  });
  ScriptedServer other(Answer("elsewhere"));
  Demote(other.port());
  const Result r = Call(Local(late.port()) + "," + Local(other.port()), "[CMD] VER ", 1200);
  ASSERT_EQ(ORVIK_OK, r.code) << r.error;
  EXPECT_EQ("done", r.reply);
  EXPECT_EQ(0, Requests(other));
  EXPECT_GE(r.ms, 790);
}

TEST_F(Failover, ForkedChildrenDrawTheirOwnTurn) {
  constexpr int kServers = 6;
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::string list;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<ScriptedServer>(Answer(std::string(1, char('a' + i)))));
    list += (i > 0 ? "," : "") + Local(servers.back()->port());
  }
  ASSERT_EQ(ORVIK_OK, Call(list, "q", 2000).code);  // the parent has its turn now
  std::vector<pid_t> children;
  for (int c = 0; c < 6; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char *reply = nullptr;
      const int rc = orvik_query(list.c_str(), 9, "q", 0, 30, 2000, &reply, nullptr);
      _exit(rc == ORVIK_OK && reply != nullptr ? 10 + (reply[0] - 'a') : 1);
    }
    children.push_back(pid);
  }
  std::set<int> firsts;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_GE(WEXITSTATUS(status), 10);
    firsts.insert(WEXITSTATUS(status) - 10);
  }
  // Six children on one inherited turn would all start at one entry; drawn
  // anew, all six at one entry has a chance of 6^-5.
  EXPECT_GT(firsts.size(), 1u);
}

}  // namespace
