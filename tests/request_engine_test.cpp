// The non-blocking request interface: one thread driving many requests with
// poll(), what a request waits for, cancelling and freeing at any point, the
// reply taken once, and the options that can grow.
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvikAgentAPI.h"
#include "qlz_blocks.h"
#include "scripted_server.h"

namespace {

using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;

// Wraps text compressed by CompressToBlock in one frame, which the scripted server sends back as
// its whole reply.
ScriptedReply Answer(const std::string &text) {
  return ScriptedReply::Frame(orvik_test::CompressToBlock(text));
}

std::string Local(int port) { return "127.0.0.1:" + std::to_string(port); }

// Drives every request to its end from this thread: one poll() over all.
void DriveAll(std::vector<orvik_request *> &requests) {
  // Each pass steps every request and gathers a descriptor only from those still pending, so the
  // loop ends on the first pass where none is pending; an ended request is stepped again each pass
  // and keeps returning its status.
  for (;;) {
    std::vector<struct pollfd> fds;
    std::vector<orvik_request *> waiting;
    // Minus one lets poll wait without limit unless some pending request reports a non-negative
    // wait; the smallest wins, so waits of 300 and 120 ms give 120.
    int timeout = -1;
    for (orvik_request *r : requests) {
      if (orvik_request_step(r) != ORVIK_PENDING) continue;
      int events = 0, ms = 0;
      const int fd = orvik_request_wait(r, &events, &ms);
      // A pending request must want either reading or writing; an ASSERT failure here returns only
      // from DriveAll, and the caller then goes on.
      ASSERT_TRUE(events == ORVIK_WAIT_READ || events == ORVIK_WAIT_WRITE);
      fds.push_back({fd, static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0});
      waiting.push_back(r);
      if (ms >= 0 && (timeout < 0 || ms < timeout)) timeout = ms;
    }
    if (waiting.empty()) return;
    // Only a poll error is checked; which descriptors became ready is not looked at, because the
    // next pass steps every request anyway.
    ASSERT_GE(poll(fds.data(), fds.size(), timeout), 0);
  }
}

// Two hundred requests over two servers by parity: even indexes go to a and odd ones to b, each
// passing its index as the fifth argument, which the server records as the request's start.
TEST(RequestEngine, OneThreadDrivesManyRequests) {
  ScriptedServer a(Answer("from a")), b(Answer("from b"));
  std::vector<orvik_request *> requests;
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  // A deadline of 20 s leaves room for all 200 requests to share this thread.
  options.timeout_ms = 20000;
  for (int i = 0; i < 200; ++i) {
    orvik_request *r = nullptr;
    const std::string host = Local(i % 2 == 0 ? a.port() : b.port());
    ASSERT_EQ(ORVIK_OK, orvik_request_start(host.c_str(), 0, "tea", i, 30, &options, &r))
        << orvik_last_error();
    ASSERT_NE(nullptr, r);
    requests.push_back(r);
  }
  DriveAll(requests);
  for (size_t i = 0; i < requests.size(); ++i) {
    char *reply = nullptr;
    size_t len = 0;
    // Take hands the reply and its length to the caller, who frees it with orvik_free.
    ASSERT_EQ(ORVIK_OK, orvik_request_take(requests[i], &reply, &len))
        << orvik_request_error(requests[i]);
    EXPECT_EQ(i % 2 == 0 ? "from a" : "from b", std::string(reply, len));
    orvik_free(reply);
    // Taken once: the status stays, the reply does not come again.
    EXPECT_EQ(ORVIK_OK, orvik_request_take(requests[i], &reply, &len));
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0u, len);
    orvik_request_free(requests[i]);
  }
  // Each request went out whole, with its own start.
  ASSERT_EQ(200u, a.Requests().size() + b.Requests().size());
  for (const auto &req : a.Requests()) {
    EXPECT_TRUE(req.complete());
    // Only even indexes went to a, so every start that a saw is even.
    EXPECT_EQ(0, req.Start() % 2);
    EXPECT_EQ("tea", req.Text());
  }
}

// The server never answers, so the request can only end by its 300 ms deadline.
TEST(RequestEngine, WaitsForWritingThenReadingAndNeverBlocks) {
  ScriptedServer silent(ScriptedReply::NeverAnswer());
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.timeout_ms = 300;
  orvik_request *r = nullptr;
  ASSERT_EQ(ORVIK_OK, orvik_request_start(Local(silent.port()).c_str(), 0, "q", 0, 30, &options, &r));
  // Starting ms at -2 shows that wait really wrote it.
  int events = 0, ms = -2;
  int fd = orvik_request_wait(r, &events, &ms);
  ASSERT_GE(fd, 0);
  // Just after start the remaining deadline is a little under 300 ms, so more than 200 and at most
  // 300.
  EXPECT_GT(ms, 200);
  EXPECT_LE(ms, 300);
  // A request that is still pending has an empty error text.
  EXPECT_STREQ("", orvik_request_error(r));
  // Each step returns at once, whatever the server does.
  const auto t0 = std::chrono::steady_clock::now();
  int rc;
  bool sawRead = false;
  // Steps until the request ends, each time polling the descriptor for the event and at most the
  // milliseconds that wait reports; reading follows the writing of the request, so sawRead must
  // turn true.
  while ((rc = orvik_request_step(r)) == ORVIK_PENDING) {
    fd = orvik_request_wait(r, &events, &ms);
    sawRead = sawRead || events == ORVIK_WAIT_READ;
    struct pollfd p = {fd, static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0};
    ASSERT_GE(poll(&p, 1, ms), 0);
  }
  const auto ms_taken = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
  EXPECT_TRUE(sawRead);
  EXPECT_EQ(ORVIK_E_TIMEOUT, rc);
  // At least 250 ms must pass in total, spent in poll rather than in any step, since the deadline
  // is 300 ms.
  EXPECT_GE(ms_taken, 250);
  // The error names the host, the phase and the reason, and counts how many of the reply's 4
  // length bytes had arrived.
  EXPECT_EQ("query to " + Local(silent.port()) +
                " failed at receive: deadline of 300 ms passed (0 of 4 length bytes)",
            std::string(orvik_request_error(r)));
  // An ended request waits for nothing.
  EXPECT_EQ(-1, orvik_request_wait(r, &events, &ms));
  EXPECT_EQ(0, ms);
  // Reply starts as a non-null marker so the test sees take clear it; take repeats the request's
  // failure status, and a null length pointer is accepted.
  char *reply = reinterpret_cast<char *>(1);
  EXPECT_EQ(ORVIK_E_TIMEOUT, orvik_request_take(r, &reply, nullptr));
  EXPECT_EQ(nullptr, reply);
  orvik_request_free(r);
}

// Runs twice: once freeing the live request directly, once cancelling it first and then freeing
// it.
TEST(RequestEngine, CancelAndFreeCloseTheConnection) {
  for (bool bFree : {false, true}) {
    ScriptedServer silent(ScriptedReply::NeverAnswer());
    orvik_request *r = nullptr;
    // Null options are accepted and the defaults are used.
    ASSERT_EQ(ORVIK_OK, orvik_request_start(Local(silent.port()).c_str(), 0, "q", 0, 30, nullptr, &r));
    // Until the request is out and the server has read it.
    for (int i = 0; i < 2000 && silent.Requests().empty(); ++i) {
      orvik_request_step(r);
      int events = 0, ms = 0;
      struct pollfd p = {orvik_request_wait(r, &events, &ms),
                         static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0};
      poll(&p, 1, 5);
    }
    ASSERT_EQ(1u, silent.Requests().size());
    int events = 0;
    // Wait accepts a null ms pointer; the descriptor is kept to probe after the request is gone.
    const int fd = orvik_request_wait(r, &events, nullptr);
    ASSERT_GE(fd, 0);
    if (bFree) {
      orvik_request_free(r);
    } else {
      orvik_request_cancel(r);
      // The step after a cancel ends the request as cancelled.
      EXPECT_EQ(ORVIK_E_CANCELLED, orvik_request_step(r));
      EXPECT_EQ("query to " + Local(silent.port()) +
                    " failed at receive: cancelled by the caller (0 of 4 length bytes)",
                std::string(orvik_request_error(r)));
      orvik_request_cancel(r);  // no effect once ended
      EXPECT_EQ(ORVIK_E_CANCELLED, orvik_request_step(r));
      orvik_request_free(r);
    }
    // The descriptor is closed (a new socket may take its number, but then
    // it is not the connection to the silent server).
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    // getpeername fails on a closed descriptor; if the number was reused, the peer port differs
    // from the silent server's.
    const bool bStillThere = getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) == 0 &&
                             ntohs(peer.sin_port) == silent.port();
    EXPECT_FALSE(bStillThere) << (bFree ? "free" : "cancel");
  }
}

TEST(RequestEngine, ArgumentsAndOptionsAreCheckedBeforeAnythingStarts) {
  ScriptedServer server(Answer("x"));
  const std::string host = Local(server.port());
  // Set to a non-null marker so the test sees a refused start reset it to null.
  orvik_request *r = reinterpret_cast<orvik_request *>(1);
  struct orvik_options options = ORVIK_OPTIONS_INIT;
  options.size = 0;  // not started from ORVIK_OPTIONS_INIT
  // With size 0 the start is refused as a bad argument before anything else happens, and r comes
  // back null.
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start(host.c_str(), 0, "q", 0, 30, &options, &r));
  EXPECT_EQ(nullptr, r);
  EXPECT_EQ("query refused: options.size too small (start from ORVIK_OPTIONS_INIT)",
            std::string(orvik_last_error()));
  // Each row puts one option out of range; -1 is the lowest cancel_fd accepted.
  const struct {
    int timeout_ms, connect_budget_ms, attempt_budget_ms, cancel_fd;
    const char *why;
  } bad[] = {{-1, 0, 0, -1, "query refused: negative time-out"},
             {0, -1, 0, -1, "query refused: negative budget"},
             {0, 0, -5, -1, "query refused: negative budget"},
             {0, 0, 0, -2, "query refused: cancel descriptor below -1"}};
  for (const auto &c : bad) {
    // Resetting before each row leaves only that row's field bad.
    orvik_options_init(&options);
    options.timeout_ms = c.timeout_ms;
    options.connect_budget_ms = c.connect_budget_ms;
    options.attempt_budget_ms = c.attempt_budget_ms;
    options.cancel_fd = c.cancel_fd;
    EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start(host.c_str(), 0, "q", 0, 30, &options, &r));
    EXPECT_EQ(c.why, std::string(orvik_last_error()));
    char *reply = nullptr;
    // orvik_query_ex refuses the same options.
    EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_query_ex(host.c_str(), 0, "q", 0, 30, &options, &reply, nullptr));
  }
  // Each of these is refused: an empty entry in the host list, 70000 as the second argument, a
  // null text and a null out pointer.
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start("a:1,,b", 0, "q", 0, 30, nullptr, &r));
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start(host.c_str(), 70000, "q", 0, 30, nullptr, &r));
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start(host.c_str(), 0, nullptr, 0, 30, nullptr, &r));
  EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_request_start(host.c_str(), 0, "q", 0, 30, nullptr, nullptr));
  // No refused call reached the server, so every check comes before connecting.
  EXPECT_EQ(0, server.Connections());

  // A later caller's longer options: the fields this library knows count.
  struct Longer {
    struct orvik_options known;
    int later_field;
  } longer;
  orvik_options_init(&longer.known);
  // Size is set to the whole larger struct; later_field is ignored, and the query still succeeds
  // with the known fields.
  longer.known.size = sizeof longer;
  longer.known.timeout_ms = 2000;
  longer.later_field = 12345;
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(ORVIK_OK, orvik_query_ex(host.c_str(), 0, "q", 0, 30, &longer.known, &reply, &len))
      << orvik_last_error();
  EXPECT_EQ("x", std::string(reply, len));
  orvik_free(reply);
}

// Port 1 refuses on both IPv4 and IPv6 loopback, so every entry fails at connect.
TEST(RequestEngine, ARefusedListFailsOverInsideTheSteps) {
  // Every entry refuses: the whole failover runs inside steps that never wait.
  const std::string hosts = "127.0.0.1:1,[::1]:1";
  orvik_request *r = nullptr;
  ASSERT_EQ(ORVIK_OK, orvik_request_start(hosts.c_str(), 0, "q", 0, 30, nullptr, &r));
  int rc;
  int steps = 0;
  // Capped at 1000 steps so that a request stuck pending cannot hang the test.
  while ((rc = orvik_request_step(r)) == ORVIK_PENDING && ++steps < 1000) {
    int events = 0, ms = 0;
    struct pollfd p = {orvik_request_wait(r, &events, &ms),
                       static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0};
    poll(&p, 1, ms);
  }
  EXPECT_EQ(ORVIK_E_CONNECT, rc);
  const std::string error = orvik_request_error(r);
  // The error names both entries, so the second was tried after the first failed.
  EXPECT_NE(std::string::npos, error.find("query to 127.0.0.1:1 failed at connect: ")) << error;
  EXPECT_NE(std::string::npos, error.find("query to [::1]:1 failed at connect: ")) << error;
  orvik_request_free(r);
  // Freeing a null request is accepted.
  orvik_request_free(nullptr);
}

}  // namespace
