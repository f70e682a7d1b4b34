// The query call against a scripted loopback server: request bytes, reply
// kinds, argument and connection failures, damaged replies, time-outs and
// ownership of the replies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BufferManager.h"
#include "OrvikAgentAPI.h"
#include "process_util.h"
#include "fd_capture.h"
#include "gb_text.h"
#include "log_files.h"
#include "qlz_blocks.h"
#include "scripted_server.h"
#include "signal_pelter.h"
#include "test_paths.h"
#include "test_platform.h"
#include "sanitizer_build.h"

namespace {

using orvik_test::FdCapture;
using orvik_test::LogWatch;
using orvik_test::ScriptedReply;
using orvik_test::ScriptedServer;

// The default log directory is taken at the process's first log line: point
// it, once, at a folder that lives as long as the process.
class LogDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<orvik_test::ScopedWorkDir>();
    ASSERT_TRUE(dir_->entered());
  }
  void TearDown() override { dir_.reset(); }
  static std::string Dir() { return instance->dir_->path(); }
  static LogDirEnvironment *instance;

 private:
  std::unique_ptr<orvik_test::ScopedWorkDir> dir_;
};

LogDirEnvironment *LogDirEnvironment::instance =
    static_cast<LogDirEnvironment *>(::testing::AddGlobalTestEnvironment(new LogDirEnvironment));

LogWatch ErrWatch() { return LogWatch(LogDirEnvironment::Dir(), ".err"); }

// Message part of each day-file line.
std::vector<std::string> Messages(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  static const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\t(.*))");
  for (const std::string &l : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, kLine)) << l;
    out.push_back(m[1].str());
  }
  return out;
}

// The one error-log line a failed call must leave: names the host:port and
// the step, then the cause. Fails the test unless exactly one line was
// written and it matches.
void ExpectOneFailureLine(const LogWatch &errs, int port, const std::string &step_regex,
                          const std::string &cause_regex, const std::string &what) {
  const std::vector<std::string> messages = Messages(errs.NewLines());
  ASSERT_EQ(1u, messages.size()) << what;
  const std::regex line("query to 127\\.0\\.0\\.1:" + std::to_string(port) + " failed at (" +
                        step_regex + "): (" + cause_regex + ").*");
  EXPECT_TRUE(std::regex_match(messages[0], line)) << what << ": " << messages[0];
}

std::string Vector(const std::string &name, const char *ext) {
  return orvik_test::ReadBinaryFile(orvik_test::VectorsDir() + "/" + name + ext);
}

// Every test leaves no reply manager behind.
class QueryClient : public ::testing::Test {
 protected:
  void TearDown() override { orvik_query_client_exit(); }
};

// ---- Arguments and connections ----

TEST_F(QueryClient, InvalidHostOrPortLogsOneLineAndOpensNothing) {
  ScriptedServer server(ScriptedReply::Frame(Vector("len5_hello", ".qlz")));
  const struct {
    const char *host;
    int port;
  } cases[] = {{nullptr, server.port()}, {"127.0.0.1", -1}, {"127.0.0.1", INT_MIN}, {nullptr, -5}};
  for (const auto &c : cases) {
    LogWatch errs = ErrWatch();
    FdCapture out(1);
    EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, c.host, c.port));
    EXPECT_EQ("", out.Finish());
    EXPECT_EQ(std::vector<std::string>{"Host IP or Port ID is invalid!"}, Messages(errs.NewLines()))
        << (c.host ? c.host : "null") << ":" << c.port;
  }
  server.Stop();
  EXPECT_EQ(0, server.Connections());
  EXPECT_EQ(nullptr, g_pBufManager);
}

TEST_F(QueryClient, ConnectionFailuresPrintErrorLineAndLogOneLine) {
  const struct {
    const char *host;
    int port;
    const char *message;
    const char *step;
  } cases[] = {
      {"127.0.0.1", 0, "cannot connect to server", "connect"},      // port 0 passes the check
      {"127.0.0.1", 65536, "cannot connect to server", "connect"},  // low 16 bits: port 0 again
      {"::1", 80, "cannot resolve hostname", "resolve"},            // IPv4 only
      {"", 80, "cannot resolve hostname", "resolve"},
  };
  for (const auto &c : cases) {
    LogWatch errs = ErrWatch();
    FdCapture out(1);
    EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, c.host, c.port));
    std::string text = out.Finish();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(std::string(R"(Error (-?\d+): )") + c.message + "\n")))
        << c.host << ":" << c.port << " printed: " << text;
    const std::vector<std::string> messages = Messages(errs.NewLines());
    ASSERT_EQ(1u, messages.size()) << c.host << ":" << c.port;
    const std::string prefix = std::string("query to ") + c.host + ":" + std::to_string(c.port & 0xFFFF) +
                               " failed at " + c.step + ": ";
    ASSERT_EQ(0u, messages[0].find(prefix)) << messages[0];
    const std::string cause = messages[0].substr(prefix.size());
    if (std::string(c.step) == "resolve") {
      // The resolver's own code and words, not errno's.
      const int code = std::stoi(m[1].str());
      EXPECT_NE(0, code);
      EXPECT_EQ(gai_strerror(code), cause) << "printed code " << code;
    } else {
      EXPECT_EQ(strerror(ECONNREFUSED), cause);
    }
  }
  // A refused connection reports errno ECONNREFUSED.
  FdCapture out(1);
  EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, "127.0.0.1", 0));
  EXPECT_EQ("Error " + std::to_string(ECONNREFUSED) + ": cannot connect to server\n", out.Finish());
}

TEST_F(QueryClient, OnlyLowSixteenBitsOfPortCountAndNamesResolve) {
  ScriptedServer server(ScriptedReply::Frame(Vector("len5_hello", ".qlz")));
  for (int port : {server.port() + 65536, server.port() + 3 * 65536}) {
    const char *reply = orvik_query_client("q", 0, 30, "127.0.0.1", port);
    ASSERT_NE(nullptr, reply) << port;
    EXPECT_STREQ("Hello", reply);
  }
  const char *reply = orvik_query_client("q", 0, 30, "localhost", server.port());
  ASSERT_NE(nullptr, reply);
  EXPECT_STREQ("Hello", reply);
  EXPECT_EQ(3, server.Connections());
}

// ---- Request frames ----

// The length and the body leave in one send, so the request travels in one
// TCP segment: a length sent by itself and the body after it would make the
// write-write-read pattern that Nagle's algorithm and delayed
// acknowledgements turn into a stall.
TEST_F(QueryClient, SendsWholeRequestFrameInOneSegment) {
  ScriptedServer server(ScriptedReply::Frame(Vector("len5_hello", ".qlz")));
  const std::string gb = orvik_test::GB("北京 天气");
  const struct {
    std::string text;
    int start;
    int pages;
    std::string hex;  // the whole request as received
  } cases[] = {
      {"abc", 0, 30, "00 00 00 0F 00 00 00 00 00 00 00 1E 00 00 00 03 61 62 63"},
      {"", 0, 300, "00 00 00 0C 00 00 00 00 00 00 01 2C 00 00 00 00"},
      {"x", -1, -2, "00 00 00 0D FF FF FF FF FF FF FF FE 00 00 00 01 78"},
      {gb, 7, 30, "00 00 00 15 00 00 00 07 00 00 00 1E 00 00 00 09 " + orvik_test::Hex(gb)},
  };
  for (const auto &c : cases) {
    ASSERT_NE(nullptr, orvik_query_client(c.text.c_str(), c.start, c.pages, "127.0.0.1", server.port()));
  }
  std::vector<orvik_test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(4u, requests.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(requests[i].complete()) << i;
    EXPECT_EQ(cases[i].hex, orvik_test::Hex(requests[i].length_field + requests[i].body)) << i;
    if (orvik_test::kUnderEmulator) continue;  // qemu-user does not give TCP_INFO
    ASSERT_GE(requests[i].data_segments, 0) << "the system does not count segments";
    EXPECT_EQ(1, requests[i].data_segments) << i;
  }
  // A long text goes through whole.
  std::string text(200000, 'k');
  ASSERT_NE(nullptr, orvik_query_client(text.c_str(), 0, 30, "127.0.0.1", server.port()));
  requests = server.Requests();
  ASSERT_EQ(5u, requests.size());
  EXPECT_EQ(200012, requests[4].Length());
  EXPECT_TRUE(requests[4].Text() == text);
}

// ---- Replies ----

// Replies with the reference block named by the request text.
ScriptedReply VectorReply(const orvik_test::RecordedRequest &request, bool command = false) {
  return ScriptedReply::Frame(Vector(request.Text(), ".qlz"), command);
}

TEST_F(QueryClient, EveryReferenceBlockComesBackAsItsText) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  for (const std::string &name : orvik_test::VectorNames()) {
    const std::string expected = Vector(name, ".in");
    const char *reply = orvik_query_client(name.c_str(), 0, 30, "127.0.0.1", server.port());
    ASSERT_NE(nullptr, reply) << name;
    // M + 1 bytes, the NUL at M (texts with NUL bytes compare in full).
    EXPECT_EQ(0, memcmp(expected.data(), reply, expected.size())) << name;
    EXPECT_EQ('\0', reply[expected.size()]) << name;
  }
}

TEST_F(QueryClient, CommandReplyLengthCountsByMagnitude) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r, true); });
  for (const char *name : {"len5_hello", "gb2312_8k", "mixed_1mib"}) {
    const std::string expected = Vector(name, ".in");
    const char *reply = orvik_query_client(name, 0, 30, "127.0.0.1", server.port());
    ASSERT_NE(nullptr, reply) << name;
    EXPECT_EQ(expected.size(), strlen(reply)) << name;
    EXPECT_EQ(0, memcmp(expected.data(), reply, expected.size())) << name;
  }
}

TEST_F(QueryClient, ZeroLengthReplyIsRegisteredEmptyText) {
  ScriptedServer server(ScriptedReply::RawLength(0));
  const char *reply = orvik_query_client("status", 0, 30, "127.0.0.1", server.port());
  ASSERT_NE(nullptr, reply);
  EXPECT_STREQ("", reply);
  ASSERT_NE(nullptr, g_pBufManager);
  ASSERT_EQ(1u, g_pBufManager->GetBufferCount());
  EXPECT_EQ(reply, g_pBufManager->GetBuffer(0));
}

// A payload of several MiB, arriving in many pieces.
TEST_F(QueryClient, LargeReplyOverSeveralMebibytes) {
  std::string text(6u << 20, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < text.size(); ++i) {
    x = x * 1103515245u + 12345u;
    text[i] = static_cast<char>('a' + (x >> 16) % 7);  // compressible but not trivially
  }
  const std::string block = orvik_test::CompressToBlock(text);
  ASSERT_GT(block.size(), 2u << 20);
  ScriptedServer server(ScriptedReply::Frame(block));
  const char *reply = orvik_query_client("big", 0, 30, "127.0.0.1", server.port());
  ASSERT_NE(nullptr, reply);
  EXPECT_EQ(text.size(), strlen(reply));
  EXPECT_TRUE(std::string(reply) == text);
}

// A payload longer than the library receives in one buffer (32 MiB): its
// buffer grows as the bytes arrive, and every byte comes through.
TEST_F(QueryClient, PayloadBeyondOneBufferGrowsAsItArrives) {
  std::string text(40u << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char &c : text) {  // incompressible: the block stores it as is
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string block = orvik_test::CompressToBlock(text);
  ASSERT_GT(block.size(), 32u << 20);
  ScriptedServer server(ScriptedReply::Frame(block));
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(ORVIK_OK, orvik_query("127.0.0.1", server.port(), "big", 0, 30, 0, &reply, &len));
  EXPECT_EQ(text.size(), len);
  EXPECT_TRUE(memcmp(reply, text.data(), text.size()) == 0);
  EXPECT_EQ('\0', reply[len]);
  orvik_free(reply);
}

TEST_F(QueryClient, RepliesStayValidUntilExit) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  const char *first = orvik_query_client("len3_abc", 0, 30, "127.0.0.1", server.port());
  const char *second = orvik_query_client("len5_hello", 0, 30, "127.0.0.1", server.port());
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_STREQ("abc", first);
  EXPECT_STREQ("Hello", second);
  ASSERT_NE(nullptr, g_pBufManager);
  ASSERT_EQ(2u, g_pBufManager->GetBufferCount());
  EXPECT_EQ(first, g_pBufManager->GetBuffer(0));
  EXPECT_EQ(second, g_pBufManager->GetBuffer(1));
  EXPECT_FALSE(orvik_query_client_exit());
  EXPECT_EQ(nullptr, g_pBufManager);
  // The next call starts a fresh manager.
  ASSERT_NE(nullptr, orvik_query_client("len1_A", 0, 30, "127.0.0.1", server.port()));
  ASSERT_NE(nullptr, g_pBufManager);
  EXPECT_EQ(1u, g_pBufManager->GetBufferCount());
}

// ---- Failures ----


struct FailureCase {
  const char *name;
  ScriptedReply reply;
  const char *step;   // the step the one error-log line names (a regex)
  const char *cause;  // how the cause begins (a regex)
};

std::vector<FailureCase> FailureCases() {
  const std::string hello = Vector("len5_hello", ".qlz");
  const std::string big = Vector("abc_x5000", ".qlz");
  std::string wrong_size = big;
  wrong_size[5] = static_cast<char>(wrong_size[5] + 1);  // announces one byte more
  std::string huge_announced("\x47", 1);
  huge_announced += std::string("\x14\x00\x00\x00", 4) + std::string("\x01\x00\x00\x40", 4) +
                    std::string(11, '\0');
  // A block whose 11-byte body could stand for at most 85 * 11 = 935 bytes.
  std::string beyond_body("\x47\x14\x00\x00\x00", 5);
  std::string at_bound = beyond_body + std::string("\xA7\x03\x00\x00", 4) + std::string(11, '\0');
  beyond_body += std::string("\xA8\x03\x00\x00", 4) + std::string(11, '\0');
  std::string far_beyond("\x47\x14\x00\x00\x00", 5);
  far_beyond += std::string("\xFF\xFF\xFF\x3F", 4) + std::string(11, '\0');
  const char *closed = "connection closed by the server|Connection reset by peer";
  return {
      {"CloseAtOnce", ScriptedReply::CloseAtOnce(), "send|receive", ""},
      {"CloseAfterRequest", ScriptedReply::CloseAfterRequest(), "receive", closed},
      {"LengthFieldCut", {ScriptedReply::Action::kSend, std::string("\x00\x00", 2)}, "receive", closed},
      {"PayloadCut", ScriptedReply::RawLength(12, hello.substr(0, 5)), "receive", closed},
      {"OneGibAnnouncedNothingSent", ScriptedReply::RawLength(0x40000000u), "receive", closed},
      {"LengthMinInt", ScriptedReply::RawLength(0x80000000u, hello), "decode", "damaged reply: "},
      {"LengthAboveLimit", ScriptedReply::RawLength(0x7FFFFFFFu, hello), "decode", "damaged reply: "},
      {"NegativeAboveLimit", ScriptedReply::RawLength(0x80000001u, hello), "decode", "damaged reply: "},
      {"ShorterThanHeader", ScriptedReply::Frame(hello.substr(0, 2)), "decode", "damaged reply: "},
      {"HeaderSaysLonger", ScriptedReply::Frame(big.substr(0, big.size() - 3)), "decode", "damaged reply: "},
      {"HeaderSaysShorter", ScriptedReply::Frame(hello + "xyz"), "decode", "damaged reply: "},
      {"DoesNotDecodeToAnnouncedSize", ScriptedReply::Frame(wrong_size), "decode", "damaged reply: "},
      {"AnnouncedSizeAboveLimit", ScriptedReply::Frame(huge_announced), "decode", "damaged reply: "},
      {"AnnouncedBeyondWhatBodyHolds", ScriptedReply::Frame(beyond_body), "decode",
       "damaged reply: announced text size beyond what the block can hold"},
      {"AnnouncedFarBeyondWhatBodyHolds", ScriptedReply::Frame(far_beyond), "decode",
       "damaged reply: announced text size beyond what the block can hold"},
      {"AnnouncedAtBoundButBodyInvalid", ScriptedReply::Frame(at_bound), "decode",
       "damaged reply: block damaged at byte 9: control word without its marker bit"},
      {"NotABlock", ScriptedReply::Frame("this is not a block"), "decode", "damaged reply: "},
  };
}

TEST_F(QueryClient, BrokenOrDamagedRepliesGiveNullAndReleaseEverything) {
  const int fds_before = orvik_test::OpenDescriptorCount();
  for (const FailureCase &c : FailureCases()) {
    ScriptedServer server(c.reply);
    LogWatch errs = ErrWatch();
    FdCapture out(1);
    EXPECT_EQ(nullptr, orvik_query_client("abc", 0, 30, "127.0.0.1", server.port())) << c.name;
    EXPECT_EQ("", out.Finish()) << c.name;
    ExpectOneFailureLine(errs, server.port(), c.step, c.cause, c.name);
    server.Stop();
    EXPECT_EQ(fds_before, orvik_test::OpenDescriptorCount()) << c.name << ": a socket was left open";
  }
  EXPECT_EQ(nullptr, g_pBufManager) << "no reply was registered";
}

// ---- Time-outs ----

TEST_F(QueryClient, TimeOutWaitingForReply) {
  const struct {
    const char *name;
    ScriptedReply reply;
  } cases[] = {
      {"NoAnswer", ScriptedReply::NeverAnswer()},
      {"LengthThenNothing",
       {ScriptedReply::Action::kSendAndHold, orvik_test::BigEndian32(100)}},
  };
  for (const auto &c : cases) {
    ScriptedServer server(c.reply);
    LogWatch errs = ErrWatch();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, orvik_query_client_ex("abc", 0, 30, "127.0.0.1", server.port(), 200)) << c.name;
    const auto waited = std::chrono::steady_clock::now() - t0;
    // It returned because the time-out fired, not because the server let go.
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << c.name;
    ExpectOneFailureLine(errs, server.port(), "receive", "deadline of 200 ms passed", c.name);
  }
}

TEST_F(QueryClient, TimeOutDoesNotCutAnAnswerThatComes) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return VectorReply(r);
  });
  const char *reply = orvik_query_client_ex("gb2312_8k", 0, 30, "127.0.0.1", server.port(), 2000);
  ASSERT_NE(nullptr, reply);
  EXPECT_EQ(Vector("gb2312_8k", ".in"), reply);
  // No time-out: waits as long as it takes.
  reply = orvik_query_client_ex("len5_hello", 0, 30, "127.0.0.1", server.port(), 0);
  ASSERT_NE(nullptr, reply);
  EXPECT_STREQ("Hello", reply);
}

// A listener on 127.0.0.1 at a port the system chooses, with the given
// accept backlog, from which nothing is ever accepted: its socket in *pFd and
// its address in *pAddr.
void OpenIdleListener(int nBacklog, int *pFd, struct sockaddr_in *pAddr) {
  *pFd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(*pFd, 0);
  memset(pAddr, 0, sizeof *pAddr);
  pAddr->sin_family = AF_INET;
  pAddr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *pAddr;
  ASSERT_EQ(0, bind(*pFd, reinterpret_cast<sockaddr *>(pAddr), sizeof *pAddr));
  ASSERT_EQ(0, listen(*pFd, nBacklog));
  ASSERT_EQ(0, getsockname(*pFd, reinterpret_cast<sockaddr *>(pAddr), &len));
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect neither succeeds nor fails until the time-out.
TEST_F(QueryClient, TimeOutConnecting) {
  int listener = -1;
  struct sockaddr_in addr;
  ASSERT_NO_FATAL_FAILURE(OpenIdleListener(0, &listener, &addr));
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr));

  LogWatch errs = ErrWatch();
  FdCapture out(1);
  EXPECT_EQ(nullptr, orvik_query_client_ex("abc", 0, 30, "127.0.0.1", ntohs(addr.sin_port), 200));
  EXPECT_EQ("", out.Finish());
  ExpectOneFailureLine(errs, ntohs(addr.sin_port), "connect", "no connection within the deadline of 200 ms",
                       "connect");
  close(filler);
  close(listener);
}

// A listener that never accepts: the connection completes in the kernel's
// queue but nobody reads, so a large request fills the socket buffers.
TEST_F(QueryClient, TimeOutSendingRequest) {
  int listener = -1;
  struct sockaddr_in addr;
  ASSERT_NO_FATAL_FAILURE(OpenIdleListener(8, &listener, &addr));
  const std::string text(32u << 20, 'r');
  LogWatch errs = ErrWatch();
  EXPECT_EQ(nullptr, orvik_query_client_ex(text.c_str(), 0, 30, "127.0.0.1", ntohs(addr.sin_port), 200));
  ExpectOneFailureLine(errs, ntohs(addr.sin_port), "send", "deadline of 200 ms passed", "send");
  close(listener);
}

// The time-out is a deadline for the whole call, not for each wait: a server
// that trickles its reply, or reads the request slowly, makes progress at
// every wait but cannot stretch the call past the deadline.
TEST_F(QueryClient, DeadlineBoundsATricklingReply) {
  const std::string frame = ScriptedReply::Frame(Vector("len5_hello", ".qlz")).bytes;
  ScriptedServer server(ScriptedReply::Trickle(frame, 80));  // over a second in all
  ASSERT_GT(frame.size() * 80, 1000u);
  LogWatch errs = ErrWatch();
  EXPECT_EQ(nullptr, orvik_query_client_ex("abc", 0, 30, "127.0.0.1", server.port(), 500));
  ExpectOneFailureLine(errs, server.port(), "receive", "deadline of 500 ms passed", "trickle");
  // Given the time, the same reply comes through whole.
  LogWatch errs2 = ErrWatch();
  const char *reply = orvik_query_client_ex("abc", 0, 30, "127.0.0.1", server.port(), 10000);
  ASSERT_NE(nullptr, reply);
  EXPECT_TRUE(errs2.NewLines().empty());
  EXPECT_STREQ("Hello", reply);
}

// Accepts one connection on an idle listener and reads from it slowly, in
// small pieces, until the peer closes or stop is set.
void ReadSlowly(int listener, const std::atomic<bool> &stop) {
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  char chunk[65536];
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0) break;
  }
  close(fd);
}

TEST_F(QueryClient, DeadlineBoundsASlowlyReadRequest) {
  int listener = -1;
  struct sockaddr_in addr;
  ASSERT_NO_FATAL_FAILURE(OpenIdleListener(8, &listener, &addr));
  std::atomic<bool> stop{false};
  std::thread reader(ReadSlowly, listener, std::cref(stop));
  const std::string text(32u << 20, 'r');
  LogWatch errs = ErrWatch();
  EXPECT_EQ(nullptr, orvik_query_client_ex(text.c_str(), 0, 30, "127.0.0.1", ntohs(addr.sin_port), 300));
  stop = true;
  reader.join();
  ExpectOneFailureLine(errs, ntohs(addr.sin_port), "send", "deadline of 300 ms passed", "slow reader");
  close(listener);
}

// A signal handler firing every few milliseconds, installed with or without
// SA_RESTART, while the call waits for a reply that comes after 300 ms: the
// call resumes every interrupted wait and gets its reply, with or without a
// deadline.
TEST_F(QueryClient, SignalsDuringTheCallDoNotLoseTheReply) {
  ScriptedServer server([](const orvik_test::RecordedRequest &r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return VectorReply(r);
  });
  for (bool restart : {true, false}) {
    for (int timeout_ms : {0, 5000}) {
      const std::string what = std::string(restart ? "SA_RESTART" : "no SA_RESTART") +
                               ", time-out " + std::to_string(timeout_ms);
      LogWatch errs = ErrWatch();
      const int before = orvik_test::SignalPelter::Delivered();
      const char *reply;
      {
        orvik_test::SignalPelter pelter(restart, 5);
        reply = orvik_query_client_ex("gb2312_8k", 0, 30, "127.0.0.1", server.port(), timeout_ms);
      }
      EXPECT_GT(orvik_test::SignalPelter::Delivered() - before, 10) << what;
      ASSERT_NE(nullptr, reply) << what << ": " << (errs.NewLines().empty() ? "" : errs.NewLines()[0]);
      EXPECT_EQ(Vector("gb2312_8k", ".in"), reply) << what;
      EXPECT_TRUE(errs.NewLines().empty()) << what;
    }
  }
}

// A reply cut short after pauses, while signals interrupt the waits: the
// day-log line says the server closed the connection, not what an
// interrupted or resumed wait left in errno, with or without a deadline.
TEST_F(QueryClient, AClosedConnectionIsToldAsSuchWhateverTheWaitsSaw) {
  const std::string hello = Vector("len5_hello", ".qlz");
  ScriptedServer server(ScriptedReply::SendPauseClose(ScriptedReply::RawLength(12, hello.substr(0, 5)).bytes, 150));
  for (bool restart : {false, true}) {
    for (int timeout_ms : {0, 5000}) {
      const std::string what = std::string(restart ? "SA_RESTART" : "no SA_RESTART") +
                               ", time-out " + std::to_string(timeout_ms);
      LogWatch errs = ErrWatch();
      const char *reply;
      {
        orvik_test::SignalPelter pelter(restart, 3);
        reply = orvik_query_client_ex("abc", 0, 30, "127.0.0.1", server.port(), timeout_ms);
      }
      EXPECT_EQ(nullptr, reply) << what;
      ExpectOneFailureLine(errs, server.port(), "receive",
                           "connection closed by the server \\(5 of 12 payload bytes\\)", what.c_str());
    }
  }
}

#ifndef ORVIK_SANITIZED
// A call to the server at port with a deadline of timeout_ms fails and
// writes exactly one failure line, holding `words`.
bool FailsSaying(int port, int timeout_ms, const char *words) {
  LogWatch errs = ErrWatch();
  if (orvik_query_client_ex("abc", 0, 30, "127.0.0.1", port, timeout_ms) != nullptr) return false;
  const std::vector<std::string> lines = errs.NewLines();
  if (lines.size() == 1 && lines[0].find(words) != std::string::npos) return true;
  fprintf(stderr, "expected one line with \"%s\", got %zu: %s\n", words, lines.size(),
          lines.empty() ? "" : lines[0].c_str());
  return false;
}

// The 4-byte length and the 9-byte header of a 16 MiB block announcing a
// 1 GiB text (as much as 16 MiB of body may announce), then `body` bytes.
std::string HugeTextFrame(size_t body) {
  const uint32_t payload = 16u << 20;
  std::string frame = orvik_test::BigEndian32(payload);
  frame += '\x47';
  for (uint32_t v : {payload, 1u << 30})
    for (int i = 0; i < 4; ++i) frame += static_cast<char>(v >> (8 * i));
  frame.append(body, '\0');
  return frame;
}

// Runs in a child process whose address space leaves no room for 1 GiB.
// Exit code 0 when every call ended as it should have:
// - a 1 GiB payload announced and never sent: the call waits for it and
//   times out (a client that allocated the announced size up front would
//   fail at once);
// - a block announcing a 1 GiB text, of which only the header comes: the
//   call times out by its deadline, not by running out of memory;
// - the same block sent whole, its body damaged from its first byte: the
//   damage is told (a client that sized the text from the header would have
//   run out of memory first);
// - a small block announcing just under 1 GiB: refused from its size alone.
int HugeAnnouncedSizesChild() {
  ScriptedServer length_only(
      {ScriptedReply::Action::kSendAndHold, orvik_test::BigEndian32(0x40000000u)});
  ScriptedServer header_only({ScriptedReply::Action::kSendAndHold, HugeTextFrame(0)});
  ScriptedServer damaged({ScriptedReply::Action::kSend, HugeTextFrame((16u << 20) - 9)});
  std::string block("\x47\x14\x00\x00\x00", 5);
  block += std::string("\xFF\xFF\xFF\x3F", 4) + std::string(11, '\0');
  ScriptedServer small(ScriptedReply::Frame(block));
  if (!orvik_test::LimitAddressSpace(size_t{256} << 20)) return 2;
  // The limit is real: a 1 GiB allocation fails now.
  void *probe = malloc(size_t{1} << 30);
  if (probe != nullptr) return 3;

  if (!FailsSaying(length_only.port(), 300,
                   "failed at receive: deadline of 300 ms passed (0 of 1073741824 payload bytes)"))
    return 4;
  if (!FailsSaying(header_only.port(), 300,
                   "failed at receive: deadline of 300 ms passed (9 of 16777216 payload bytes)"))
    return 5;
  if (!FailsSaying(damaged.port(), 10000,
                   "failed at decode: damaged reply: block damaged at byte 9: control word "
                   "without its marker bit"))
    return 6;
  if (!FailsSaying(small.port(), 10000, "beyond what the block can hold")) return 7;
  return 0;
}
#endif

TEST(QueryClientDeathTest, HugeAnnouncedSizesCostOnlyWhatArrives) {
#ifdef ORVIK_SANITIZED
  GTEST_SKIP() << "sanitizer allocators ignore address-space limits";
#else
  if (!orvik_test::kCanLimitAddressSpace) GTEST_SKIP() << "no address-space limit here";
  EXPECT_EXIT(_exit(HugeAnnouncedSizesChild()), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Many threads ----

TEST_F(QueryClient, NullQueryTextIsRefused) {
  LogWatch errs = ErrWatch();
  EXPECT_EQ(nullptr, orvik_query_client(nullptr, 0, 30, "127.0.0.1", 1));
  EXPECT_EQ(1u, errs.NewLines().size());
}

TEST(QueryClientConcurrent, EachThreadGetsItsOwnReply) {
  orvik_query_client_exit();
  ScriptedServer server([](const orvik_test::RecordedRequest &r) { return VectorReply(r); });
  const std::vector<std::string> names = {"len3_abc", "len5_hello", "gb2312_8k", "abc_x5000",
                                          "pattern_ab_40", "random_64k", "len10_text", "mixed_1mib"};
  std::vector<std::string> expected;
  for (const std::string &n : names) expected.push_back(Vector(n, ".in"));
  const int kThreads = 8;
  const int kCalls = 6;
  std::vector<std::vector<const char *>> got(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        size_t k = static_cast<size_t>(t + i) % names.size();
        const char *reply = orvik_query_client(names[k].c_str(), 0, 30, "127.0.0.1", server.port());
        if (reply == nullptr || memcmp(reply, expected[k].data(), expected[k].size()) != 0 ||
            reply[expected[k].size()] != '\0')
          ++wrong[t];
        got[t].push_back(reply);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
  // One manager, created once, holding every reply.
  ASSERT_NE(nullptr, g_pBufManager);
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), g_pBufManager->GetBufferCount());
  std::set<const char *> distinct;
  for (const auto &list : got) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), distinct.size());
  orvik_query_client_exit();
}

}  // namespace
