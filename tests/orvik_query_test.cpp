// The embedding call orvik_query: replies the caller owns, status codes and
// per-thread error texts for every failure, nothing printed or logged, no
// global state; the log folder switch; and the example program, built and
// run against search_server.
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include "BufferManager.h"
#include "OrvikAgentAPI.h"
#include "fd_capture.h"
#include "orvik.hpp"
#include "gb_text.h"
#include "log_files.h"
#include "process_util.h"
#include "qlz_blocks.h"
#include "scripted_server.h"
#include "signal_pelter.h"
#include "silent_listeners.h"
#include "test_paths.h"
#include "test_platform.h"
#include "sanitizer_build.h"

namespace {

using orvik_test::FdCapture;
using orvik_test::LogWatch;
using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;

// Reads one file of the shared test vectors. ".in" holds the text a reply must decode to, and
// ".qlz" holds the compressed block a server sends for it.
std::string Vector(const std::string &name, const char *ext) {
  return orvik_test::ReadBinaryFile(orvik_test::VectorsDir() + "/" + name + ext);
}

// The request text is used as the vector's name, so a query for "len5_hello" is answered with that
// vector's block.
ScriptedReply VectorReply(const orvik_test::RecordedRequest &request) {
  return ScriptedReply::Frame(Vector(request.Text(), ".qlz"));
}

// Everything a call leaves for its caller.
struct Outcome {
  int code = 1;
  std::string reply;        // the reply's bytes (reply_len of them)
  bool nul_after = false;   // a NUL right after them
  bool reply_null = false;  // *reply was null afterwards
  // Starts at 99 so that a call which never writes the length is noticed; the failure cases expect
  // it to be set to 0.
  size_t reply_len = 99;
  std::string last_error;
  std::string printed;      // standard output during the call
};

// Standard output is captured around the call alone, so anything the library prints lands in
// printed. The call must overwrite *reply, which starts pointing at o, on success and on failure
// alike; reply_null records whether it left a null.
Outcome Query(const char *host, int port, const char *text, int timeout_ms = 0) {
  Outcome o;
  char *reply = reinterpret_cast<char *>(&o);  // must be overwritten
  FdCapture out(1);
  o.code = orvik_query(host, port, text, 0, 30, timeout_ms, &reply, &o.reply_len);
  o.printed = out.Finish();
  o.reply_null = reply == nullptr;
  if (reply != nullptr) {
    o.reply.assign(reply, o.reply_len);
    // Reading the byte at reply_len relies on the library allocating one byte past the reply and
    // writing a NUL there; nul_after records whether it did.
    o.nul_after = reply[o.reply_len] == '\0';
    // The reply was allocated by the library and must be given back through orvik_free.
    orvik_free(reply);
  }
  o.last_error = orvik_last_error();
  return o;
}

// Every test runs in a scratch working folder, so that any log line the
// library wrongly wrote would be seen.
class OrvikQuery : public ::testing::Test {
 protected:
  // Fails the test before it starts if the scratch folder could not be entered, so that no log
  // line can reach the real working folder.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  LogWatch AnyLog(const char *ext) { return LogWatch(dir_.path(), ext); }
  orvik_test::ScopedWorkDir dir_;
  // Members are built in the order they are declared, so dir_ already has its path when log_path_
  // is built from it; declaring them the other way round would pass a path that is not set yet.
  orvik_test::ScopedLogPath log_path_{dir_.path()};
};

// Each vector name is both the request and the key of the reply the server sends back. The reply
// must match the vector's expected text byte for byte, carry a trailing NUL and print nothing.
TEST_F(OrvikQuery, RepliesBelongToTheCallerAndNothingIsKept) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  for (const char *name : {"len5_hello", "gb2312_8k", "mixed_1mib", "len1_A"}) {
    const std::string expected = Vector(name, ".in");
    const Outcome o = Query("127.0.0.1", server.port(), name, 5000);
    ASSERT_EQ(ORVIK_OK, o.code) << name << ": " << o.last_error;
    EXPECT_EQ(expected.size(), o.reply_len) << name;
    EXPECT_TRUE(o.reply == expected) << name;
    EXPECT_TRUE(o.nul_after) << name;
    EXPECT_EQ("", o.printed) << name;
  }
  // An empty reply is an empty text, not a failure; reply_len may be null.
  ScriptedServer empty(ScriptedReply::RawLength(0));
  char *reply = nullptr;
  // A time-out of 0 means no deadline, and a null length pointer is allowed when the caller needs
  // only the text.
  ASSERT_EQ(ORVIK_OK, orvik_query("127.0.0.1", empty.port(), "q", 0, 30, 0, &reply, nullptr));
  ASSERT_NE(nullptr, reply);
  EXPECT_STREQ("", reply);
  orvik_free(reply);
  // orvik_free must accept null.
  orvik_free(nullptr);
  EXPECT_EQ(nullptr, g_pBufManager) << "the embedding call keeps no reply manager";
}

// Each case scripts one server failure and states the expected code, the step named in the text
// and the start of the cause. The text reads "query to HOST:PORT failed at STEP: CAUSE".
// RawLength(12, five bytes) announces a 12-byte payload and then closes after 5, hence "(5 of 12
// payload bytes)".
TEST_F(OrvikQuery, EachFailureHasItsCodeAndNamesWhereAndWhy) {
  const std::string hello = Vector("len5_hello", ".qlz");
  const struct {
    const char *name;
    ScriptedReply reply;
    int timeout_ms;
    int code;
    const char *step;
    const char *cause;
  } cases[] = {
      {"CloseAfterRequest", ScriptedReply::CloseAfterRequest(), 0, ORVIK_E_RECEIVE, "receive",
       "connection closed by the server (0 of 4 length bytes)"},
      {"PayloadCut", ScriptedReply::RawLength(12, hello.substr(0, 5)), 0, ORVIK_E_RECEIVE, "receive",
       "connection closed by the server (5 of 12 payload bytes)"},
      // Closed after a pause, while the call waits with a deadline: the wait
      // is what the call was doing, the close is what it reports.
      {"PayloadCutAfterAPause",
       ScriptedReply::SendPauseClose(ScriptedReply::RawLength(12, hello.substr(0, 5)).bytes, 150), 5000,
       ORVIK_E_RECEIVE, "receive", "connection closed by the server (5 of 12 payload bytes)"},
      {"PayloadTrickledThenCut", ScriptedReply::Trickle(ScriptedReply::RawLength(12, hello.substr(0, 5)).bytes, 20),
       5000, ORVIK_E_RECEIVE, "receive", "connection closed by the server (5 of 12 payload bytes)"},
      {"LengthCutAfterAPause", ScriptedReply::SendPauseClose(std::string("\x00\x00", 2), 150), 5000,
       ORVIK_E_RECEIVE, "receive", "connection closed by the server (2 of 4 length bytes)"},
      {"NeverAnswers", ScriptedReply::NeverAnswer(), 200, ORVIK_E_TIMEOUT, "receive",
       "deadline of 200 ms passed (0 of 4 length bytes)"},
      {"Trickles", ScriptedReply::Trickle(ScriptedReply::Frame(hello).bytes, 80), 400,
       ORVIK_E_TIMEOUT, "receive", "deadline of 400 ms passed"},
      {"NotABlock", ScriptedReply::Frame("this is not a block"), 0, ORVIK_E_DAMAGED, "decode",
       "damaged reply: "},
      {"LengthMinInt", ScriptedReply::RawLength(0x80000000u), 0, ORVIK_E_DAMAGED, "decode",
       "damaged reply: length field 0x80000000 has no magnitude"},
  };
  for (const auto &c : cases) {
    ScriptedServer server(c.reply);
    // The watch is made before the call, so only log lines written during this case are seen.
    LogWatch errs = AnyLog(".err");
    const Outcome o = Query("127.0.0.1", server.port(), "abc", c.timeout_ms);
    EXPECT_EQ(c.code, o.code) << c.name;
    EXPECT_TRUE(o.reply_null) << c.name;
    EXPECT_EQ(0u, o.reply_len) << c.name;
    const std::string prefix =
        "query to 127.0.0.1:" + std::to_string(server.port()) + " failed at " + c.step + ": " + c.cause;
    // The prefix must sit at the very start of the error; causes such as "damaged reply: " may be
    // followed by more detail.
    EXPECT_EQ(0u, o.last_error.find(prefix)) << c.name << ": " << o.last_error;
    EXPECT_EQ("", o.printed) << c.name;
    EXPECT_TRUE(errs.NewLines().empty()) << c.name << ": the embedding call logged";
  }
  // Connection and resolution failures.
  const int closed = orvik_test::RefusingPort();
  Outcome o = Query("127.0.0.1", closed, "abc");
  EXPECT_EQ(ORVIK_E_CONNECT, o.code);
  EXPECT_EQ("query to 127.0.0.1:" + std::to_string(closed) + " failed at connect: " + strerror(ECONNREFUSED),
            o.last_error);
  // An empty host cannot resolve; the entry is still named, as ":80".
  o = Query("", 80, "abc");
  EXPECT_EQ(ORVIK_E_RESOLVE, o.code);
  EXPECT_EQ(0u, o.last_error.find("query to :80 failed at resolve: ")) << o.last_error;
  EXPECT_EQ("", o.printed);
}

// Every bad argument returns ORVIK_E_ARGUMENT, and each case's name is exactly the text after
// "query refused: ". port + 65536 goes past the top of the range, and -1 goes below the bottom.
TEST_F(OrvikQuery, BadArgumentsAreRefusedBeforeAnyConnection) {
  ScriptedServer server(ScriptedReply::Frame(Vector("len5_hello", ".qlz")));
  char *reply = nullptr;
  size_t len = 7;
  const int port = server.port();
  const struct {
    const char *name;
    const char *host;
    int port;
    const char *text;
    int timeout_ms;
    char **reply;
  } cases[] = {
      {"null host", nullptr, port, "q", 0, &reply},
      {"null text", "127.0.0.1", port, nullptr, 0, &reply},
      {"null reply pointer", "127.0.0.1", port, "q", 0, nullptr},
      {"port outside 0..65535", "127.0.0.1", port + 65536, "q", 0, &reply},
      {"port outside 0..65535", "127.0.0.1", -1, "q", 0, &reply},
      {"negative time-out", "127.0.0.1", port, "q", -5, &reply},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ORVIK_E_ARGUMENT, orvik_query(c.host, c.port, c.text, 0, 30, c.timeout_ms, c.reply, &len))
        << c.name;
    EXPECT_EQ(std::string("query refused: ") + c.name, orvik_last_error());
  }
  // The server is stopped before its connections are counted; a count of zero shows that no bad
  // argument reached the network.
  server.Stop();
  EXPECT_EQ(0, server.Connections());
}

// Putting every code's text into a set shows that no two share a text. -100 and 2 are not among
// the codes listed, so each must get the fallback text.
TEST_F(OrvikQuery, CodesHaveDistinctTexts) {
  const int codes[] = {ORVIK_OK,        ORVIK_E_ARGUMENT, ORVIK_E_RESOLVE, ORVIK_E_SOCKET,
                       ORVIK_E_CONNECT, ORVIK_E_SEND,     ORVIK_E_RECEIVE, ORVIK_E_TIMEOUT,
                       ORVIK_E_DAMAGED, ORVIK_E_NOMEM,    ORVIK_E_CANCELLED, ORVIK_PENDING};
  std::set<std::string> texts;
  for (int code : codes) texts.insert(orvik_strerror(code));
  EXPECT_EQ(sizeof codes / sizeof codes[0], texts.size());
  EXPECT_STREQ("unknown error code", orvik_strerror(-100));
  EXPECT_STREQ("unknown error code", orvik_strerror(2));
}

TEST_F(OrvikQuery, LastErrorBelongsToTheCallingThread) {
  ScriptedServer server(ScriptedReply::Frame(Vector("len5_hello", ".qlz")));
  const Outcome mine = Query("127.0.0.1", orvik_test::RefusingPort(), "abc");
  ASSERT_EQ(ORVIK_E_CONNECT, mine.code);
  std::string other_before, other_after;
  // A fresh thread starts with an empty error text, and its own failure must not overwrite the
  // main thread's.
  std::thread([&] {
    other_before = orvik_last_error();
    char *reply = nullptr;
    orvik_query(nullptr, 1, "q", 0, 30, 0, &reply, nullptr);
    other_after = orvik_last_error();
  }).join();
  EXPECT_EQ("", other_before);
  EXPECT_EQ("query refused: null host", other_after);
  EXPECT_EQ(mine.last_error, orvik_last_error());
  // A success leaves the last failure as it was.
  ASSERT_EQ(ORVIK_OK, Query("127.0.0.1", server.port(), "abc").code);
  EXPECT_EQ(mine.last_error, orvik_last_error());
}

TEST_F(OrvikQuery, SignalsDoNotCutTheCall) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) {
    // The delay keeps the call waiting for the reply long enough for signals to land during the
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return VectorReply(r);
  });
  for (bool restart : {true, false}) {
    Outcome o;
    {
      // The pelter is scoped to the call, so signals stop once the query returns. Both passes must
      // still get the full reply.
      orvik_test::SignalPelter pelter(restart, 5);
      o = Query("127.0.0.1", server.port(), "len5_hello", 5000);
    }
    EXPECT_EQ(ORVIK_OK, o.code) << restart << ": " << o.last_error;
    EXPECT_EQ("Hello", o.reply);
  }
}

TEST_F(OrvikQuery, LogFolderCanBeChosen) {
  orvik_test::TempDir chosen;
  LogWatch there(chosen.path(), ".err");
  LogWatch here = AnyLog(".err");
  // After this, the original call writes its error log in the chosen folder. With a null host it
  // fails and writes one line.
  orvik_set_log_dir(chosen.path().c_str());
  EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, nullptr, 1));
  EXPECT_EQ(std::vector<std::string>(1, "Host IP or Port ID is invalid!"),
            [&] {
              std::vector<std::string> out;
              // Everything up to the first tab of a log line is dropped, so only the message is
              // compared.
              for (const std::string &l : there.NewLines()) out.push_back(l.substr(l.find('\t') + 1));
              return out;
            }());
  EXPECT_TRUE(here.NewLines().empty());
  // Null goes back to the working directory.
  LogWatch there_after(chosen.path(), ".err");
  orvik_set_log_dir(nullptr);
  EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, nullptr, 1));
  EXPECT_EQ(1u, here.NewLines().size());
  EXPECT_TRUE(there_after.NewLines().empty());
}

#ifndef ORVIK_SANITIZED
// In a child whose address space leaves about 128 MiB: a valid 2 MiB block
// that decodes to 160 MiB cannot be given room. Both calls fail cleanly:
// the embedding call with ORVIK_E_NOMEM, the original call with null and
// one error-log line. Exit code 0 when all went as expected.
int OutOfMemoryChild(const std::string &log_dir) {
  // The block is compressed from 160 MiB of one letter, so what is sent is small while the decoded
  // size is 160 MiB.
  std::string block = orvik_test::CompressToBlock(std::string(160u << 20, 'a'));
  // Frees the string's spare capacity, so the block takes no more memory than its bytes.
  block.shrink_to_fit();
  // The server is started before the process size is read, so its memory is already inside the
  // measured base.
  ScriptedServer server(ScriptedReply::Frame(block));
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // The first field of /proc/self/statm is the total program size in pages. Pages times page size
  // gives the bytes in use now, and 128 MiB is added on top as room.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t{128} << 20);
  struct rlimit rl = {limit, limit};
  // Each check returns its own exit code, so a nonzero code shows which step went wrong.
  if (setrlimit(RLIMIT_AS, &rl) != 0) return 2;
  char *reply = nullptr;
  if (orvik_query("127.0.0.1", server.port(), "q", 0, 30, 0, &reply, nullptr) != ORVIK_E_NOMEM) return 3;
  if (std::string(orvik_last_error()).find("failed at decode: no memory") == std::string::npos) return 4;
  LogWatch errs(log_dir, ".err");
  // The original call must return null and write exactly one error-log line naming the decode
  // failure.
  if (orvik_query_client("q", 0, 30, "127.0.0.1", server.port()) != nullptr) return 5;
  const std::vector<std::string> lines = errs.NewLines();
  if (lines.size() != 1 || lines[0].find("failed at decode: no memory") == std::string::npos) return 6;
  return 0;
}
#endif

TEST_F(OrvikQuery, OutOfMemoryIsReportedNotFatal) {
#ifdef ORVIK_SANITIZED
  GTEST_SKIP() << "sanitizer allocators ignore address-space limits";
#else
  if (!orvik_test::kCanLimitAddressSpace) GTEST_SKIP() << "no address-space limit here";
  const std::string dir = dir_.path();
  // The child runs in a death-test process, so the address-space limit never touches the test
  // runner. _exit skips destructors and exit handlers in that child.
  EXPECT_EXIT(_exit(OutOfMemoryChild(dir)), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Cancelling a call ----


// A call waiting on a silent server ends soon after a byte reaches its cancel
// descriptor, with or without a deadline, and closes its connection.
TEST_F(OrvikQuery, ACancelDescriptorEndsAWaitingCall) {
  // A time-out of 0 (no deadline) and 60 s both run far longer than the 200 ms before the cancel
  // byte, so only the cancel can end the call.
  for (int timeout_ms : {0, 60000}) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Counted after the pipe is made and before the server exists, so once the server is reset the
    // count must return exactly to this value.
    const int before = orvik_test::OpenDescriptorCount();
    auto server = std::make_unique<ScriptedServer>(ScriptedReply::NeverAnswer());
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(1, write(fds[1], "x", 1));
    });
    const auto start = std::chrono::steady_clock::now();
    // Starts non-null so the test proves a cancelled call sets *reply to null.
    char *reply = reinterpret_cast<char *>(&server);
    size_t len = 7;
    const int rc = orvik_query_cancellable("127.0.0.1", server->port(), "abc", 0, 30, timeout_ms, fds[0],
                                           &reply, &len);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(ORVIK_E_CANCELLED, rc) << timeout_ms;
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(0u, len);
    EXPECT_STREQ("cancelled by the caller", orvik_strerror(rc));
    EXPECT_EQ(0u, std::string(orvik_last_error())
                      .find("query to 127.0.0.1:" + std::to_string(server->port()) +
                            " failed at receive: cancelled by the caller (0 of 4 length bytes)"))
        << orvik_last_error();
    // The byte is written at 200 ms; 150 ms leaves room for timer slack while still catching a
    // call that ended early.
    EXPECT_GE(took, std::chrono::milliseconds(150)) << "ended before it was cancelled";
    EXPECT_LT(took, std::chrono::seconds(10));
    // Dropping the server closes its own descriptors, so any descriptor still open beyond the base
    // count belongs to the call's connection.
    server.reset();  // its side of the connection, its listener
    EXPECT_EQ(before, orvik_test::OpenDescriptorCount()) << "the connection was left open";
    char byte;
    // The byte must still be readable after the call, so one descriptor can cancel several calls.
    EXPECT_EQ(1, read(fds[0], &byte, 1)) << "the call must not consume the cancel byte";
    close(fds[0]);
    close(fds[1]);
  }
  // A descriptor that is never readable changes nothing; below -1 is refused.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ScriptedServer answers([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(ORVIK_OK, orvik_query_cancellable("127.0.0.1", answers.port(), "len5_hello", 0, 30, 0, fds[0],
                                              &reply, &len));
  EXPECT_EQ(Vector("len5_hello", ".in"), std::string(reply, len));
  orvik_free(reply);
  // -2 is refused as an argument.
  EXPECT_EQ(ORVIK_E_ARGUMENT,
            orvik_query_cancellable("127.0.0.1", answers.port(), "x", 0, 30, 0, -2, &reply, &len));
  close(fds[0]);
  close(fds[1]);
}

// ---- The C++ wrapper ----

TEST_F(OrvikQuery, CppReplyOwnsTheTextAndMovesIt) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  orvik::QueryOptions options;
  options.timeout_ms = 5000;
  orvik::Reply r = orvik::Query("127.0.0.1", server.port(), "len5_hello", options);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(ORVIK_OK, r.status());
  EXPECT_EQ(Vector("len5_hello", ".in"), r.text());
  EXPECT_EQ("", r.message());
  // The buffer's address is kept so the moves below can be checked to hand over the same buffer
  // rather than a copy.
  const char *text = r.text().data();

  orvik::Reply moved = std::move(r);  // the text changes hands, not places
  EXPECT_EQ(text, moved.text().data());
  // A moved-from Reply is left empty and not ok.
  EXPECT_TRUE(r.text().empty());
  EXPECT_FALSE(r.ok());
  orvik::Reply assigned;
  assigned = std::move(moved);
  EXPECT_EQ(text, assigned.text().data());
  // release gives the buffer to the caller, who must free it with orvik_free, and leaves the Reply
  // empty.
  char *owned = assigned.release();
  EXPECT_EQ(text, owned);
  EXPECT_TRUE(assigned.text().empty());
  orvik_free(owned);

  // A reply with NUL bytes comes whole.
  ScriptedServer nul(ScriptedReply::Frame(Vector("bytes_0_255_x8", ".qlz")));
  // The vector's reply holds NUL bytes, so text() must be as long as the reply rather than end at
  // the first NUL.
  const orvik::Reply n = orvik::Query("127.0.0.1", nul.port(), "q");
  ASSERT_TRUE(n) << n.message();
  EXPECT_TRUE(Vector("bytes_0_255_x8", ".in") == n.text());
}

TEST_F(OrvikQuery, CppFailuresCarryCodeAndReason) {
  const int closed = orvik_test::RefusingPort();
  const orvik::Reply refused = orvik::Query("127.0.0.1", closed, "x");
  EXPECT_FALSE(refused);
  EXPECT_EQ(ORVIK_E_CONNECT, refused.status());
  EXPECT_TRUE(refused.text().empty());
  EXPECT_EQ(0u, refused.message().find("query to 127.0.0.1:" + std::to_string(closed) + " failed at connect: "))
      << refused.message();
  // Text with a NUL byte would be cut by the C call: refused before sending.
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  // A 10-byte string with a NUL after "len5". Passing it to the C call would send only "len5", so
  // it is refused and nothing is sent.
  const orvik::Reply cut = orvik::Query("127.0.0.1", server.port(), std::string("len5\0hello", 10));
  EXPECT_EQ(ORVIK_E_ARGUMENT, cut.status());
  EXPECT_EQ("query refused: text holds a NUL byte", cut.message());
  EXPECT_TRUE(server.Requests().empty());
  // The envelope; words that would be a command give a search of nothing.
  EXPECT_EQ("<index><no>1</no><cmd>tea</cmd></index>", orvik::SearchRequest("tea"));
  EXPECT_EQ("<index><no>7</no><cmd>a b</cmd></index>", orvik::SearchRequest("a b", "7"));
  for (const char *words : {"<index>as is", "[CMD] QUIT", " [CMD]QUIT", "x</cmd><cmd>[CMD] QUIT"})
    EXPECT_EQ("", orvik::SearchRequest(words)) << words;
  EXPECT_EQ("", orvik::SearchRequest("tea", "x1"));
}

TEST_F(OrvikQuery, CppClientSearchesSendsCommandsAndRefusesCommandsAsSearches) {
  ScriptedServer server([](const orvik_test::RecordedRequest &req) {
    return ScriptedReply::Frame(orvik_test::CompressToBlock("got " + req.Text()));
  });
  orvik::Options options;
  options.timeout_ms = 5000;
  options.index = 3;
  // The client's index of 3 goes into every search envelope it builds.
  const orvik::Client client("127.0.0.1:" + std::to_string(server.port()), 0, options);
  const orvik::Reply found = client.search("tea");
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ("got <index><no>3</no><cmd>tea</cmd></index>", found.text());
  // command adds the "[CMD] " marker to bare words but does not add a second one to text that
  // already starts with it after spaces; query sends its text unchanged.
  EXPECT_EQ("got [CMD] VER", client.command("VER").text());
  EXPECT_EQ("got [CMD] RELOAD", client.command(" [CMD] RELOAD").text());
  EXPECT_EQ("got as is", client.query("as is").text());
  // The request count is taken here, so the refusals below can be shown to send nothing.
  const size_t nSent = server.Requests().size();
  for (const char *words : {"[CMD] QUIT", "a</cmd>b"}) {
    const orvik::Reply refused = client.search(words);
    EXPECT_EQ(ORVIK_E_ARGUMENT, refused.status()) << words;
    EXPECT_NE(std::string::npos, refused.message().find("query refused: ")) << refused.message();
  }
  EXPECT_EQ(ORVIK_E_ARGUMENT, client.command("  ").status());
  EXPECT_EQ(nSent, server.Requests().size());

  // The same through a Request driven by hand.
  orvik::Request r = client.StartSearch("wall");
  // step returns ORVIK_PENDING until the request ends. Each time, wait names the descriptor,
  // whether to read or write, and how long to wait, and poll waits on that before the next step.
  while (r.step() == ORVIK_PENDING) {
    int events = 0, timeout_ms = 0;
    struct pollfd p = {r.wait(&events, &timeout_ms),
                       static_cast<short>(events == ORVIK_WAIT_READ ? POLLIN : POLLOUT), 0};
    poll(&p, 1, timeout_ms);
  }
  const orvik::Reply viaLoop = r.take();
  ASSERT_TRUE(viaLoop) << viaLoop.message();
  EXPECT_EQ("got <index><no>3</no><cmd>wall</cmd></index>", viaLoop.text());
  // A search refused by the client fails on its first step with no connection, and take returns
  // the same status.
  orvik::Request refused = client.StartSearch("[CMD] QUIT");
  EXPECT_EQ(ORVIK_E_ARGUMENT, refused.step());
  EXPECT_EQ(ORVIK_E_ARGUMENT, refused.take().status());
}

// ---- The example programs ----

// A program built against the previous release's header runs unchanged.
TEST(PreviousRelease, ProgramBuiltAgainstItRunsUnchanged) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(orvik_test::SourceDir() + "/samples/corpus"));
  orvik_test::TempDir run;
  // The program is given the server's address and a refusing port. It must exit with 0 and print
  // nothing on standard output.
  const orvik_test::ProcessResult r = orvik_test::RunProgram(
      orvik_test::BinaryDir() + "/previous_release_program",
      {"127.0.0.1", std::to_string(server.port()), std::to_string(orvik_test::RefusingPort())},
      run.path(), "");
  EXPECT_EQ(0, r.nExitCode) << r.sOut << r.sErr;
  EXPECT_EQ("", r.sOut);
}

// A thousand searches from one thread, a hundred under way at a time.
TEST(OrvikQueryExample, OneThreadRunsAThousandSearchesWithPoll) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(orvik_test::SourceDir() + "/samples/corpus"));
  orvik_test::TempDir run;
  const std::string exe = orvik_test::BinaryDir() + "/orvik_poll_example";
  // The arguments are host, port, the search words, the number of searches and how many run at a
  // time.
  const orvik_test::ProcessResult r = orvik_test::RunProgram(
      exe, {"127.0.0.1", std::to_string(server.port()), "great wall", "1000", "100"}, run.path(), "");
  EXPECT_EQ(0, r.nExitCode) << r.sOut << r.sErr;
  EXPECT_EQ("1000 ok, 0 failed\n", r.sOut);
  // Against a refusing port all three searches fail. The program exits with 1 and prints the
  // counts followed by the first failure's text.
  const orvik_test::ProcessResult refused = orvik_test::RunProgram(
      exe, {"127.0.0.1", std::to_string(orvik_test::RefusingPort()), "tea", "3"}, run.path(), "");
  EXPECT_EQ(1, refused.nExitCode);
  EXPECT_EQ(0u, refused.sOut.find("0 ok, 3 failed\nfirst failure: query to 127.0.0.1:"))
      << refused.sOut;
}

// The C example takes the request text as it is; the C++ one wraps words in
// the envelope. Both print the reply, or the code and reason on failure.
TEST(OrvikQueryExample, AsksSearchServerAndReportsFailures) {
  orvik_test::ServerProcess server;
  ASSERT_TRUE(server.Start(orvik_test::SourceDir() + "/samples/corpus"));
  orvik_test::TempDir run;
  const int closed = orvik_test::RefusingPort();
  const struct {
    const char *exe, *request;
  } examples[] = {{"orvik_query_example", "<index><no>1</no><cmd>great wall</cmd></index>"},
                  {"orvik_query_example_cpp", "great wall"}};
  for (const auto &e : examples) {
    const std::string exe = orvik_test::BinaryDir() + "/" + e.exe;
    const orvik_test::ProcessResult ok =
        orvik_test::RunProgram(exe, {"127.0.0.1", std::to_string(server.port()), e.request},
                               run.path(), "");
    EXPECT_EQ(0, ok.nExitCode) << e.exe << ": " << ok.sErr;
    // The corpus file about the wall must appear in the reply, whichever example built the
    // request.
    EXPECT_NE(std::string::npos, ok.sOut.find("<id>en02_great_wall.txt</id>")) << e.exe << ": " << ok.sOut;

    const orvik_test::ProcessResult bad =
        orvik_test::RunProgram(exe, {"127.0.0.1", std::to_string(closed), "x"}, run.path(), "");
    EXPECT_EQ(1, bad.nExitCode) << e.exe;
    EXPECT_EQ("", bad.sOut) << e.exe;
    // On failure standard output stays empty, and standard error gets one line ending with the
    // full failure text of the call.
    EXPECT_EQ("cannot connect to server (-4): query to 127.0.0.1:" + std::to_string(closed) +
                  " failed at connect: " + strerror(ECONNREFUSED) + "\n",
              bad.sErr)
        << e.exe;
  }
}

}  // namespace
