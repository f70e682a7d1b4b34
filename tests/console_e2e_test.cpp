// search_agent as users run it: the real program in a folder with its
// SearchAgent.xml, talking to a recording server written here (exact request
// bytes) or to the real search_server with the sample corpus.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvikVersion.h"
#include "gb_text.h"
#include "log_files.h"
#include "process_util.h"
#include "qlz_blocks.h"
#include "silent_listeners.h"
#include "test_paths.h"

namespace {

using orvik_test::GB;
using orvik_test::ProcessResult;
using orvik_test::ReadFileIfAny;
using orvik_test::RunProgram;
using orvik_test::SearchAgentPath;
using orvik_test::TempDir;
using orvik_test::TodayFile;
using orvik_test::WriteBinaryFile;

// Reads four bytes as a big-endian unsigned number, most significant byte first. Example: bytes 00
// 00 01 2C give 256 + 44 = 300.
uint32_t Be32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// One request as the recording server saw it.
struct Seen {
  // Holds the 4-byte length and then exactly as many bytes as that length names, so its size is 4
  // plus the length value.
  std::string frame;  // every byte received, length field included
  // Taken from bytes 4 to 7 of the frame; it stays 0 when the read failed.
  int32_t nStart = 0;
  int32_t nPageCount = 0;
  // Everything from byte 16 on. Bytes 12 to 15 are not split out; the exact-bytes test shows they
  // carry the text's length.
  std::string sText;
};

// Accepts connections on 127.0.0.1 (OS-chosen port), records each request
// frame and answers with the scripted replies in turn (the last one repeats).
// A reply is its text and whether it goes out with a negative length. With
// bHold, it reads the request and never answers.
class RecordingServer {
 public:
  // One scripted answer. bCommand goes to CompressToFrame along with the text; per the class
  // comment, it chooses a negative length.
  struct Scripted {
    std::string sText;
    bool bCommand;
  };
  // Binding to loopback with port 0 lets the system pick a free port, which getsockname reads
  // back. The thread starts only after port_ is set, so port() is valid as soon as construction
  // ends.
  explicit RecordingServer(std::vector<Scripted> replies, bool bHold = false)
      : replies_(std::move(replies)), bHold_(bHold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this]() { Loop(); });
  }
  // stop_ is set before the join. Loop and RecvAll wake every 50 ms and a held connection every 20
  // ms, so the join returns soon after. The listening socket is closed only once the thread can no
  // longer poll it.
  ~RecordingServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy under the lock, because the server thread appends to seen_ while a test reads
  // it.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Appends exactly n bytes to out, reading at most 4096 at a time. Returns false if the peer
  // closes or fails first, or if stop_ is set before all n bytes arrive.
  bool RecvAll(int fd, std::string &out, size_t n) {
    while (n > 0 && !stop_) {
      pollfd pfd{fd, POLLIN, 0};
      // A timeout or poll error just loops again, so stop_ is rechecked about every 50 ms.
      if (poll(&pfd, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t r = recv(fd, buf, std::min(n, sizeof buf), 0);
      if (r <= 0) return false;
      out.append(buf, static_cast<size_t>(r));
      n -= static_cast<size_t>(r);
    }
    return n == 0;
  }
  // Serves one request per connection: accept, read the length and the body, record it, send one
  // reply, close. next walks the script and min pins it at the last entry. Example: with three
  // replies, connections one to five get replies 0, 1, 2, 2, 2.
  void Loop() {
    size_t next = 0;
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Seen s;
      // First read the length field, then the number of bytes it names. For the first interactive
      // frame that is 4 bytes, then 53.
      if (RecvAll(c, s.frame, 4) &&
          RecvAll(c, s.frame, Be32(reinterpret_cast<const unsigned char *>(s.frame.data())))) {
        const auto *p = reinterpret_cast<const unsigned char *>(s.frame.data());
        // The start is at offset 4 and the page count at offset 8, after the length field.
        s.nStart = static_cast<int32_t>(Be32(p + 4));
        s.nPageCount = static_cast<int32_t>(Be32(p + 8));
        s.sText = s.frame.substr(16);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded even when reading failed, with default fields. So seen().size()
        // counts connections, including ones that sent nothing usable.
        seen_.push_back(s);
      }
      // A held connection is never answered and stays open until the server is destroyed, so the
      // client can only give up through its own deadline.
      if (bHold_) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else if (!replies_.empty()) {
        // With an empty script and no hold, the connection is closed without any reply.
        const Scripted &r = replies_[std::min(next++, replies_.size() - 1)];
        const std::string f = orvik_test::CompressToFrame(r.sText, r.bCommand);
        // MSG_NOSIGNAL makes a send to a client that has already left return an error instead of
        // raising SIGPIPE in the test process.
        EXPECT_EQ(send(c, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
      }
      close(c);
    }
  }
  // Read only by the server thread after construction, as is next inside Loop.
  std::vector<Scripted> replies_;
  bool bHold_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on the test thread while Loop reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards seen_ alone.
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The console's working folder with its settings file.
class ConsoleTest : public ::testing::Test {
 protected:
  // Values go into the file verbatim, without escaping, so tests can plant odd values such as a
  // trailing line break or letters after a port. sExtra lands just before the closing tag.
  void WriteSettings(const std::string &sHost, const std::string &sPort,
                     const std::string &sIndexNo, const std::string &sExtra = "") {
    WriteBinaryFile(dir_.File("SearchAgent.xml"),
                    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SearchAgent>\n"
                    "  <ServerIP>" + sHost + "</ServerIP>\n  <Port>" + sPort +
                        "</Port>\n  <IndexNo>" + sIndexNo + "</IndexNo>\n" +
                        "  <Language>Chinese</Language>\n" + sExtra + "</SearchAgent>\n");
  }
  // Runs the real program with dir_ as its working folder, so it finds the SearchAgent.xml written
  // there. 60 is the run's time limit in seconds.
  ProcessResult Agent(const std::vector<std::string> &args, const std::string &sInput = "") {
    return RunProgram(SearchAgentPath(), args, dir_.path(), sInput, 60);
  }
  // A fresh temporary folder per test, so settings and day logs never leak between tests.
  TempDir dir_;
};

// The wrapping the console puts around a plain query, used to predict each recorded sText.
std::string Envelope(const std::string &sNo, const std::string &sCmd) {
  return "<index><no>" + sNo + "</no><cmd>" + sCmd + "</cmd></index>";
}

// ---------------------------------------------------------- interactive

TEST_F(ConsoleTest, InteractiveSendsEachLineAndStopsAtQ) {
  // The first reply has no line end, the second is sent with a negative length, and the empty
  // third is reused for any later request.
  RecordingServer server({{"R1", false}, {"R2\n", true}, {"", false}});
  WriteSettings("127.0.0.1", std::to_string(server.port()), "7");
  // Four prompts are printed. "quick" starts with q and ends the loop, so "not sent" is never
  // read. The empty third reply prints nothing between the third and fourth prompts.
  const ProcessResult r = Agent({}, "hello\n\nsee <index>raw\nquick\nnot sent\n");
  EXPECT_EQ(r.nExitCode, 0);
  // Replies are printed as they are: no line end added, none removed.
  EXPECT_EQ(r.sOut, "Please query\nR1Please query\nR2\nPlease query\nPlease query\n");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].sText, Envelope("7", "hello"));
  // An empty line is still sent, wrapped with an empty cmd.
  EXPECT_EQ(seen[1].sText, Envelope("7", ""));
  // A line that already holds "<index>" goes out unwrapped.
  EXPECT_EQ(seen[2].sText, "see <index>raw");
  for (const Seen &s : seen) {
    EXPECT_EQ(s.nStart, 0);
    // Interactive requests start at 0 with 30 per page; command-line requests ask for 300.
    EXPECT_EQ(s.nPageCount, 30);
  }
  // The exact bytes of the first frame.
  const std::string text = Envelope("7", "hello");
  // Builds the frame byte by byte. The text is 41 bytes, so the length field is 12 + 41 = 53 in
  // its low byte, then start 0, page count 0x1e = 30, and the text length 41.
  std::string expected("\0\0\0", 3);
  expected += static_cast<char>(12 + text.size());
  expected += std::string("\0\0\0\0" "\0\0\0\x1e" "\0\0\0", 11);
  expected += static_cast<char>(text.size());
  EXPECT_EQ(seen[0].frame, expected + text);
}

// Each case gets its own server and lists the lines expected to be sent and the number of prompts
// printed.
TEST_F(ConsoleTest, InteractiveEndsAtEndOfInput) {
  struct {
    const char *sWhat;
    std::string sInput;
    std::vector<std::string> sent;
    int nPrompts;
  } cases[] = {
      {"no input at all", "", {}, 1},
      {"last line without a line end", "a\nb", {"a", "b"}, 3},
      {"capital Q quits", "Quit now\nx\n", {}, 1},
      {"a line end of CR LF is dropped", "tea\r\n", {"tea"}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    RecordingServer server({{"ok\n", false}});
    WriteSettings("127.0.0.1", std::to_string(server.port()), "1");
    const ProcessResult r = Agent({}, c.sInput);
    EXPECT_EQ(r.nExitCode, 0);
    std::string sOut;
    // Every prompt except the last is followed by the reply "ok\n". The last prompt meets end of
    // input or a quitting line and sends nothing.
    for (int i = 0; i < c.nPrompts; ++i)
      sOut += i + 1 < c.nPrompts ? "Please query\nok\n" : "Please query\n";
    EXPECT_EQ(r.sOut, sOut);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), c.sent.size());
    for (size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].sText, Envelope("1", c.sent[i]));
  }
}

// 10,000 bytes need more than the low byte of the length field, and the server reads them in
// chunks of up to 4096.
TEST_F(ConsoleTest, LongLineIsSentWhole) {
  RecordingServer server({{"ok", false}});
  WriteSettings("127.0.0.1", std::to_string(server.port()), "1");
  const std::string sLine(10000, 'x');
  const ProcessResult r = Agent({}, sLine + "\nq\n");
  EXPECT_EQ(r.nExitCode, 0);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sText, Envelope("1", sLine));
}

// --------------------------------------------------------- command line

TEST_F(ConsoleTest, CommandLineRequests) {
  // The argument words are joined with a space after each one. These cases show which first words
  // get the "[CMD] " prefix, and that text containing "<index>" skips the envelope while a
  // prefixed "del" still gets its prefix.
  struct {
    std::vector<std::string> args;
    std::string sText;
  } cases[] = {
      {{"RELOAD"}, Envelope("4", "[CMD] RELOAD ")},
      {{"reloading", "now"}, Envelope("4", "[CMD] reloading now ")},
      {{"VERSION"}, Envelope("4", "[CMD] VERSION ")},
      {{"where-delete", "id=5"}, Envelope("4", "[CMD] where-delete id=5 ")},
      {{"hello", "world"}, Envelope("4", "hello world ")},
      {{"<index><no>9</no><cmd>x</cmd></index>"}, "<index><no>9</no><cmd>x</cmd></index> "},
      {{"del", "<index>"}, "[CMD] del <index> "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sText);
    // The reply goes out with a negative length, and the next check expects it printed unchanged.
    RecordingServer server({{"done\n", true}});
    WriteSettings("127.0.0.1", std::to_string(server.port()), "4");
    const ProcessResult r = Agent(c.args);
    EXPECT_EQ(r.nExitCode, 0);
    EXPECT_EQ(r.sOut, "done\n");  // a negative length prints like any reply
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sText, c.sText);
    EXPECT_EQ(seen[0].nStart, 0);
    EXPECT_EQ(seen[0].nPageCount, 300);
  }
}

// "--help" and "--version" alone are answered without sending anything; the
// same words beside others are sent as a request.
TEST_F(ConsoleTest, HelpAndVersionAreAnsweredLocally) {
  // This server should see only the last run, where "--help" shares the line with another word.
  RecordingServer server({{"done\n", true}});
  WriteSettings("127.0.0.1", std::to_string(server.port()), "4");
  const ProcessResult v = Agent({"--version"});
  EXPECT_EQ(v.nExitCode, 0);
  EXPECT_EQ(v.sOut, "search_agent " ORVIK_AGENT_API_VERSION_TEXT "\n");
  const ProcessResult h = Agent({"--help"});
  EXPECT_EQ(h.nExitCode, 0);
  EXPECT_EQ(h.sOut.rfind("Usage: search_agent", 0), 0u) << h.sOut;
  // Each option's name must appear in the help text.
  for (const char *sOption : {"-h HOSTS", "-p PORT", "-n INDEX", "-t SECONDS", "-f SETTINGS",
                              "--raw", "--  "})
    EXPECT_NE(h.sOut.find(sOption), std::string::npos) << sOption;
  EXPECT_TRUE(server.seen().empty());
  // With a second word, "--help" is ordinary query text and is sent.
  const ProcessResult q = Agent({"--help", "me"});
  EXPECT_EQ(q.sOut, "done\n");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sText, Envelope("4", "--help me "));
}

// ------------------------------------------------------------- settings

// Settings that cannot be used stop the program before anything is sent: one
// line on standard error naming the setting, nothing on standard output,
// status 1; the options can stand in for what the file lacks.
TEST_F(ConsoleTest, UnusableSettingsGiveOneLineNamingTheSetting) {
  // This server is never named by any case in the loop; the check after the loop proves it was not
  // reached.
  RecordingServer server({{"reached\n", false}});
  const std::string sPath = dir_.File("SearchAgent.xml");
  // 1024 bytes is one more than the 1023-byte limit named in the messages.
  const std::string sLong(1024, '7');
  struct {
    const char *sWhat;
    bool bFile;
    std::string sFileText;
    std::vector<std::string> args;
    std::string sErrPart;
  } cases[] = {
      {"no file, no -h", false, "", {"tea"},
       "no server named: cannot read the settings file " + sPath},
      {"no file, interactive", false, "", {}, "no server named: cannot read the settings file"},
      {"ServerIP missing", true, "<Port>1</Port>", {"tea"},
       "no server named: ServerIP is missing or empty in " + sPath},
      {"ServerIP empty", true, "<ServerIP></ServerIP><Port>1</Port>", {"tea"},
       "ServerIP is missing"},
      {"ServerIP too long", true, "<ServerIP>" + std::string(1024, 'h') + "</ServerIP>", {"tea"},
       "ServerIP in " + sPath + " is longer than 1023 bytes"},
      {"Port too long", true, "<ServerIP>127.0.0.1</ServerIP><Port>" + sLong + "</Port>", {"tea"},
       "Port in " + sPath + " is longer than 1023 bytes"},
      {"IndexNo too long", true,
       "<ServerIP>127.0.0.1</ServerIP><Port>1</Port><IndexNo>" + sLong + "</IndexNo>", {"tea"},
       "IndexNo in " + sPath + " is longer than 1023 bytes"},
      {"negative Port", true, "<ServerIP>127.0.0.1</ServerIP><Port>-5</Port>", {"tea"},
       "Port in " + sPath + " is not a port from 0 to 65535"},
      {"-f names a missing file", false, "",
       {"-f", dir_.File("none.xml"), "-h", "127.0.0.1", "tea"},
       "cannot read the settings file " + dir_.File("none.xml") + " (named with -f)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sWhat);
    // The file is removed before each case, so the cases without a file really have none.
    remove(sPath.c_str());
    if (c.bFile) WriteBinaryFile(sPath, c.sFileText);
    // Standard input carries a line, so the interactive case would send it if the settings
    // allowed.
    const ProcessResult r = Agent(c.args, "tea\n");
    EXPECT_EQ(r.nExitCode, 1);
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.sErr.rfind("search_agent: ", 0), 0u) << r.sErr;
    // Exactly one line end means the message is a single line.
    EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
    EXPECT_NE(r.sErr.find(c.sErrPart), std::string::npos) << r.sErr;
  }
  EXPECT_TRUE(server.seen().empty());
  // A missing file is still logged; -h and -p stand in for it.
  remove(sPath.c_str());
  // Today's .err log in the working folder must hold the failed read of the settings file,
  // followed by a blank line.
  EXPECT_NE(ReadFileIfAny(dir_.File(TodayFile(".err"))).find("]\tError read " + sPath + "\n\n"),
            std::string::npos) << ReadFileIfAny(dir_.File(TodayFile(".err")));
  // With no settings file, -h and -p suffice, and the index number falls back to 1.
  const ProcessResult r = Agent({"-h", "127.0.0.1", "-p", std::to_string(server.port()), "tea"});
  EXPECT_EQ(r.nExitCode, 0);
  EXPECT_EQ(r.sOut, "reached\n");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sText, Envelope("1", "tea "));
}

// The port's leading digits are used and the trailing letters are ignored. An empty IndexNo gives
// 1.
TEST_F(ConsoleTest, PortWithTrailingLettersStillWorks) {
  RecordingServer server({{"reached\n", false}});
  WriteSettings("127.0.0.1", std::to_string(server.port()) + "abc", "");
  const ProcessResult r = Agent({"tea"});
  EXPECT_EQ(r.sOut, "reached\n");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sText, Envelope("1", "tea "));  // empty IndexNo reads 1
}

// A failed request prints nothing on standard output and one line on
// standard error, the library's reason; the command line then exits 1, the
// interactive loop goes on.
TEST_F(ConsoleTest, FailedRequestIsOneLineOnStandardError) {
  // Per the expected message, connecting to this port is refused, so each request fails at
  // connect.
  const int nDead = orvik_test::RefusingPort();
  const std::string sDead = "query to 127.0.0.1:" + std::to_string(nDead) +
                            " failed at connect: Connection refused\n";
  WriteSettings("127.0.0.1", std::to_string(nDead), "1");
  const ProcessResult one = Agent({"tea"});
  EXPECT_EQ(one.nExitCode, 1);
  EXPECT_EQ(one.sOut, "");
  EXPECT_EQ(one.sErr, "search_agent: " + sDead);
  // The reason is kept in the day's error log too.
  EXPECT_NE(ReadFileIfAny(dir_.File(TodayFile(".err"))).find(sDead), std::string::npos);

  // Both queries fail, each with its own line on standard error, and the loop still reaches q with
  // three prompts.
  const ProcessResult loop = Agent({}, "tea\ncoffee\nq\n");
  EXPECT_EQ(loop.nExitCode, 0);
  EXPECT_EQ(loop.sOut, "Please query\nPlease query\nPlease query\n");
  EXPECT_EQ(loop.sErr, "search_agent: " + sDead + "search_agent: " + sDead);

  // Odd values: a port without digits is port 0, which names no port; a
  // host with a line break stays one line in the message.
  WriteSettings("127.0.0.1", "abc", "1");
  const ProcessResult zero = Agent({"tea"});
  EXPECT_EQ(zero.nExitCode, 1);
  EXPECT_EQ(zero.sErr, "search_agent: no port: Port is missing, empty or 0 in " +
                           dir_.File("SearchAgent.xml") + " (give it there, or -p PORT)\n");
  // The line break written into ServerIP appears as \x0A in the message, which keeps it to one
  // line.
  WriteSettings("127.0.0.1\n", "80", "1");
  const ProcessResult broken = Agent({"tea"});
  EXPECT_EQ(broken.nExitCode, 1);
  EXPECT_EQ(broken.sOut, "");
  EXPECT_EQ(broken.sErr.rfind("search_agent: query to 127.0.0.1\\x0A:80 failed at ", 0), 0u)
      << broken.sErr;
  EXPECT_EQ(std::count(broken.sErr.begin(), broken.sErr.end(), '\n'), 1) << broken.sErr;
}

TEST_F(ConsoleTest, TimeoutSettingEndsAWaitForASilentServer) {
  // A server that takes the request and never answers, so only the one-second Timeout can end the
  // run.
  RecordingServer server({}, /*bHold=*/true);
  WriteSettings("127.0.0.1", std::to_string(server.port()), "1",
                "  <Timeout>1</Timeout>\n");
  const auto t0 = std::chrono::steady_clock::now();
  const ProcessResult r = Agent({"tea"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.nExitCode, 1);
  EXPECT_EQ(r.sOut, "");
  EXPECT_NE(r.sErr.find("search_agent: query to 127.0.0.1:" + std::to_string(server.port())),
            std::string::npos) << r.sErr;
  EXPECT_LT(seconds, 30);  // the time-out fired; without it the run hangs
  // Exactly one request arrived, so the failure came from waiting, not from a failed connect.
  EXPECT_EQ(server.seen().size(), 1u);
}

// A list of servers without <Timeout> gets a deadline (30 s), so entries
// that take the request and never answer cannot hang the console: the
// request fails in time, and its line names both entries.
TEST_F(ConsoleTest, ListWithoutTimeoutCannotHangOnFrozenEntries) {
  RecordingServer frozenA({}, /*bHold=*/true);
  RecordingServer frozenB({}, /*bHold=*/true);
  const std::string sA = "127.0.0.1:" + std::to_string(frozenA.port());
  const std::string sB = "127.0.0.1:" + std::to_string(frozenB.port());
  // Both entries carry their own ports, so the Port value of 1 is not used for either.
  WriteSettings(sA + "," + sB, "1", "1");
  const auto t0 = std::chrono::steady_clock::now();
  const ProcessResult r = Agent({"tea"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.nExitCode, 1);
  EXPECT_EQ(r.sOut, "");
  EXPECT_NE(r.sErr.find("query to " + sA), std::string::npos) << r.sErr;
  EXPECT_NE(r.sErr.find("query to " + sB), std::string::npos) << r.sErr;
  EXPECT_GE(seconds, 25);  // the default deadline, not an early give-up
  EXPECT_LT(seconds, 55);  // Agent() itself would stop a hang only at 60 s
}

// ------------------------------------------------- against search_server

std::vector<std::string> Ids(const std::string &sReply) {
  // Collects the text between each "<id>" and the following "</id>", then sorts it so the order of
  // hits in a reply does not matter.
  std::vector<std::string> ids;
  for (size_t at = sReply.find("<id>"); at != std::string::npos;
       at = sReply.find("<id>", at + 1))
    ids.push_back(sReply.substr(at + 4, sReply.find("</id>", at) - at - 4));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Starts the real search_server on the sample corpus and points SearchAgent.xml at it before each
// test.
class ConsoleWithServerTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // If the server cannot start, the ASSERT ends the test before any run of the console.
    ASSERT_TRUE(server_.Start(orvik_test::SourceDir() + "/samples/corpus"));
    WriteSettings("127.0.0.1", std::to_string(server_.port()), "1");
  }
  orvik_test::ServerProcess server_;
};

TEST_F(ConsoleWithServerTest, EnglishQueryFindsTheBeijingDocuments) {
  const ProcessResult r = Agent({"beijing"});
  EXPECT_EQ(r.nExitCode, 0);
  const std::vector<std::string> expected{"en01_beijing_travel.txt", "en02_great_wall.txt",
                                          "en07_bicycles.txt", "en11_olympics.txt"};
  EXPECT_EQ(Ids(r.sOut), expected) << r.sOut;
  EXPECT_NE(r.sOut.find("<total>4</total>"), std::string::npos);
}

TEST_F(ConsoleWithServerTest, ChineseQueryInGb2312AndUtf8FindsTheSameDocuments) {
  // The same query in UTF-8 and in GB2312 must find the same five documents.
  const ProcessResult rUtf8 = Agent({"北京"});
  const ProcessResult rGb = Agent({GB("北京")});
  const std::vector<std::string> expected{"zh01_beijing_gb.txt", "zh02_changcheng_gb.txt",
                                          "zh06_aoyun_gb.txt", "zh07_gugong_utf8.txt",
                                          "zh11_ditie_utf8.txt"};
  EXPECT_EQ(Ids(rUtf8.sOut), expected) << rUtf8.sOut;
  // The GB2312 reply is converted to UTF-8 only for the failure message, so it can be read.
  EXPECT_EQ(Ids(rGb.sOut), expected) << orvik_test::Utf8(rGb.sOut);
  // Each reply comes back in the query's encoding.
  EXPECT_NE(rUtf8.sOut.find("<title>北京的胡同</title>"), std::string::npos);
  EXPECT_NE(rGb.sOut.find(GB("<title>北京的胡同</title>")), std::string::npos);
}

TEST_F(ConsoleWithServerTest, InteractiveQueriesAndCommands) {
  // A query, then a command typed as a line, then q. The second reply must follow right after the
  // first result's closing tag and the next prompt.
  const ProcessResult r = Agent({}, "great wall\n[CMD] VER\nq\n");
  EXPECT_EQ(r.nExitCode, 0);
  EXPECT_EQ(r.sOut.rfind("Please query\n<result><total>1</total>", 0), 0u) << r.sOut;
  EXPECT_NE(r.sOut.find("<id>en02_great_wall.txt</id>"), std::string::npos);
  EXPECT_NE(r.sOut.find("</result>\nPlease query\nsearch_server 1.0.0"), std::string::npos)
      << r.sOut;

  const ProcessResult v = Agent({"VER"});
  EXPECT_EQ(v.sOut.rfind("search_server 1.0.0 (SQLite ", 0), 0u) << v.sOut;
  const ProcessResult reload = Agent({"RELOAD"});
  // Reloading reports all 26 documents in the sample corpus.
  EXPECT_EQ(reload.sOut, "reloaded 26 documents\n");
  const ProcessResult bad = Agent({"MERGE", "all"});
  // An unknown command is answered by the server, and the answer is printed like any reply.
  EXPECT_EQ(bad.sOut, "error: unknown command MERGE\n");
}

}  // namespace

namespace {

TEST_F(ConsoleWithServerTest, ServerListFailsOverToTheServerThatAnswers) {
  // The second entry takes <Port>.
  const std::string dead = "127.0.0.1:" + std::to_string(orvik_test::RefusingPort());
  // The first entry carries its own refusing port. The second gives only a host, so it takes the
  // Port value.
  WriteSettings(dead + ", 127.0.0.1", std::to_string(server_.port()), "1");
  for (int run = 0; run < 3; ++run) {  // each run starts at either entry
    const ProcessResult r = Agent({"beijing"});
    EXPECT_EQ(r.nExitCode, 0);
    EXPECT_NE(r.sOut.find("<total>4</total>"), std::string::npos) << r.sOut;
  }
  // Every server down: nothing on standard output, and the one line on
  // standard error, like the error log, names each one.
  const std::string dead2 = "[::1]:" + std::to_string(orvik_test::RefusingPort());
  WriteSettings(dead + "," + dead2, "1", "1");
  const ProcessResult r = Agent({"beijing"});
  EXPECT_EQ(r.nExitCode, 1);
  EXPECT_EQ(r.sOut, "");
  EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
  EXPECT_NE(r.sErr.find("query to " + dead + " failed at connect: "), std::string::npos) << r.sErr;
  EXPECT_NE(r.sErr.find("query to " + dead2 + " failed at connect: "), std::string::npos) << r.sErr;
  // The day's error log must name both failed entries, as standard error does.
  const std::string errors = ReadFileIfAny(dir_.File(TodayFile(".err")));
  EXPECT_NE(errors.find("query to " + dead + " failed at connect: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("query to " + dead2 + " failed at connect: "), std::string::npos) << errors;
}

}  // namespace

namespace {

// Options override SearchAgent.xml one by one; "--" lets words begin with
// "-"; a bad command line is one line and status 2, with nothing sent.
TEST_F(ConsoleTest, OptionsOverrideTheSettingsFile) {
  // The two servers are told apart by their reply text, "file" or "option".
  RecordingServer fromFile({{"file\n", false}});
  RecordingServer fromOption({{"option\n", false}});
  const std::string sOptionPort = std::to_string(fromOption.port());
  WriteSettings("127.0.0.1", std::to_string(fromFile.port()), "4");
  TempDir other;
  // A settings file with bare elements, with neither XML declaration nor root element, is still
  // read.
  WriteBinaryFile(other.File("other.xml"), "<ServerIP>127.0.0.1</ServerIP><Port>" + sOptionPort +
                                               "</Port><IndexNo>8</IndexNo>");
  struct {
    std::vector<std::string> args;
    const char *sReply;
    std::string sText;
  } cases[] = {
      {{"tea"}, "file\n", Envelope("4", "tea ")},
      {{"-p", sOptionPort, "tea"}, "option\n", Envelope("4", "tea ")},
      {{"-h", "127.0.0.1:" + sOptionPort, "tea"}, "option\n", Envelope("4", "tea ")},
      {{"-n", "9", "-t", "5", "tea"}, "file\n", Envelope("9", "tea ")},
      {{"-f", other.File("other.xml"), "tea"}, "option\n", Envelope("8", "tea ")},
      {{"-f", other.File("other.xml"), "-n", "2", "RELOAD"}, "option\n",
       Envelope("2", "[CMD] RELOAD ")},
      {{"--", "-tea", "--raw"}, "file\n", Envelope("4", "-tea --raw ")},
      {{"--raw", "-", "x"}, "file\n", Envelope("4", "- x ")},
  };
  // Counts of requests expected at each server. They are checked after each case and again after
  // the bad command lines.
  size_t nFile = 0, nOption = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sText);
    const ProcessResult r = Agent(c.args);
    EXPECT_EQ(r.nExitCode, 0) << r.sErr;
    EXPECT_EQ(r.sOut, c.sReply);
    // The expected reply tells which server should have answered, and its counter is then raised
    // by one.
    auto &server = std::string(c.sReply) == "file\n" ? fromFile : fromOption;
    size_t &nSeen = std::string(c.sReply) == "file\n" ? nFile : nOption;
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), ++nSeen);
    EXPECT_EQ(seen.back().sText, c.sText);
  }

  // Each bad command line must fail with status 2 and a single line starting with the named
  // problem.
  const struct {
    std::vector<std::string> args;
    const char *sErrPart;
  } bad[] = {
      {{"-x", "tea"}, "unknown option \"-x\""},
      {{"-p", "70000", "tea"}, "-p needs a port from 0 to 65535, not \"70000\""},
      {{"-t", "soon", "tea"}, "-t needs whole seconds"},
      {{"-h"}, "-h needs a value"},
      {{"-n", "1", "-n", "2", "tea"}, "-n is given twice"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.sErrPart);
    const ProcessResult r = Agent(b.args);
    EXPECT_EQ(r.nExitCode, 2);
    EXPECT_EQ(r.sOut, "");
    EXPECT_EQ(r.sErr.rfind(std::string("search_agent: ") + b.sErrPart, 0), 0u) << r.sErr;
    EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
  }
  // The counts are unchanged since the good cases, so no bad command line reached either server.
  EXPECT_EQ(fromFile.seen().size(), nFile);
  EXPECT_EQ(fromOption.seen().size(), nOption);
}

}  // namespace
