// Name look-ups against a name server that never answers: they are bounded
// by the call's deadline and ended by its cancel descriptor, and leave
// nothing running. Run by support/in_silent_dns_netns.sh, whose namespaces
// point /etc/resolv.conf at 127.0.0.1; this program holds UDP port 53 there
// and never answers. Elsewhere the tests skip themselves.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "OrvikAgentAPI.h"
#include "ServerHealth.h"
#include "private_netns.h"
#include "process_util.h"
#include "test_paths.h"
#include "time_slack.h"
#include "scripted_server.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Beyond a deadline: the engine's own steps (more in sanitizer builds).
const int kSlackMs = orvik_test::SlackMs(50);

int ElapsedMs(Clock::time_point t0) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

int CountThreads() {
  int n = 0;
  if (DIR *dir = opendir("/proc/self/task")) {
    while (const struct dirent *e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

class SilentNameServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *inside = getenv("ORVIK_SILENT_DNS");
    if (inside == nullptr || strcmp(inside, "1") != 0)
      GTEST_SKIP() << "only in namespaces of its own (in_silent_dns_netns.sh)";
    // And only where the loopback interface is the only one, so that no
    // look-up can leave the machine whatever set the variable.
    ASSERT_TRUE(orvik_test::OnlyLoopback())
        << "ORVIK_SILENT_DNS is set outside a private network namespace";
    dns_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(dns_, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(dns_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr))
        << strerror(errno);
    CServerHealth::Instance().Forget();
  }
  void TearDown() override {
    if (dns_ >= 0) close(dns_);
    CServerHealth::Instance().Forget();
  }
  // Whether the name server was asked at all (a look-up that never left the
  // process would prove nothing).
  bool Asked() {
    char byte;
    return recv(dns_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }

  int dns_ = -1;
};

TEST_F(SilentNameServer, TheDeadlineBoundsTheLookUp) {
  const Clock::time_point t0 = Clock::now();
  char *reply = nullptr;
  const int rc = orvik_query("search.invalid", 9000, "q", 0, 30, 1000, &reply, nullptr);
  const int ms = ElapsedMs(t0);
  EXPECT_EQ(ORVIK_E_TIMEOUT, rc);
  EXPECT_EQ(nullptr, reply);
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 1000 + kSlackMs);
  EXPECT_EQ("query to search.invalid:9000 failed at resolve: deadline of 1000 ms passed while "
            "looking up the name",
            std::string(orvik_last_error()));
  EXPECT_TRUE(Asked());
}

TEST_F(SilentNameServer, AListMovesOnFromANameThatDoesNotResolve) {
  ScriptedServer good(ScriptedReply::Frame(std::string("\x4d\x03\x00\x00\x00\x00\x00\x00\x00", 9)));
  const std::string list = "search.invalid:9000,127.0.0.1:" + std::to_string(good.port());
  // Tried first (the other entry backed off): it costs half the deadline.
  CServerHealth::Instance().Failed("127.0.0.1:" + std::to_string(good.port()));
  const Clock::time_point t0 = Clock::now();
  char *reply = nullptr;
  const int rc = orvik_query(list.c_str(), 0, "q", 0, 30, 2000, &reply, nullptr);
  const int ms = ElapsedMs(t0);
  orvik_free(reply);
  EXPECT_EQ(ORVIK_E_DAMAGED, rc) << orvik_last_error();  // that reply is no block: it got there
  EXPECT_GE(ms, 990);
  EXPECT_LT(ms, 1000 + kSlackMs + 500);
  EXPECT_EQ(1u, good.Requests().size());
}

TEST_F(SilentNameServer, CancellingALookUpLeavesNothingRunning) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const int nThreads = CountThreads();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(1, write(fds[1], "x", 1));
  });
  const Clock::time_point t0 = Clock::now();
  char *reply = nullptr;
  const int rc =
      orvik_query_cancellable("search.invalid", 9000, "q", 0, 30, 0, fds[0], &reply, nullptr);
  const int ms = ElapsedMs(t0);
  canceller.join();
  EXPECT_EQ(ORVIK_E_CANCELLED, rc);
  EXPECT_LT(ms, 200 + kSlackMs + 200);
  EXPECT_EQ("query to search.invalid:9000 failed at resolve: cancelled by the caller",
            std::string(orvik_last_error()));
  EXPECT_EQ(nThreads, CountThreads()) << "a thread was left behind";
  close(fds[0]);
  close(fds[1]);
}

// The Python package over the same look-up: a call on another thread,
// cancelled through its handle, leaves no thread of any kind behind.
TEST_F(SilentNameServer, ACancelledPythonCallLeavesNoThreadBehind) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
#ifdef ORVIK_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime cannot be loaded into Python";
#endif
  const std::string script = R"PY(
import os, sys, threading, time
sys.path.insert(0, sys.argv[1])
import orvik
before = len(os.listdir("/proc/self/task"))
cancel = orvik.Cancel()
outcome = []
def call():
    try:
        orvik.search("search.invalid", 9000, "tea", cancel=cancel)
        outcome.append("answered")
    except orvik.CancelledError:
        outcome.append("cancelled")
worker = threading.Thread(target=call)
worker.start()
time.sleep(0.3)
t0 = time.monotonic()
cancel.cancel()
worker.join(10)
elapsed = round(time.monotonic() - t0, 3)
# A joined thread may still be leaving the system's task list; one that is
# left behind (a look-up blocked for the resolver's 10 s) stays past this.
until = time.monotonic() + 3
while len(os.listdir("/proc/self/task")) > before and time.monotonic() < until:
    time.sleep(0.01)
print(outcome, elapsed, threading.active_count(), len(os.listdir("/proc/self/task")) - before)
)PY";
  const orvik_test::ProcessResult r = orvik_test::RunProgram(
      "/usr/bin/env",
      {"ORVIK_LIBRARY=" + orvik_test::BinaryDir() + "/libOrvikAgentAPI.so", "/usr/bin/python3",
       "-c", script, orvik_test::SourceDir() + "/python"},
      "", "", 60);
  ASSERT_EQ(0, r.nExitCode) << r.sErr;
  // The call was cancelled within the slack, one Python thread is left, and
  // the process has as many threads as before the call.
  EXPECT_EQ(0u, r.sOut.find("['cancelled'] 0.")) << r.sOut;
  EXPECT_NE(std::string::npos, r.sOut.find(" 1 0\n")) << r.sOut;
}

}  // namespace
