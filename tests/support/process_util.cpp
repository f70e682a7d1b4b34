/*
 * Runs programs of this build as child processes and talks to a server over loopback. Spawn forks
 * and execs a command with its standard streams bound to files. WaitFor polls waitpid until a
 * deadline, optionally killing the child. RunProgram runs a program to completion in a temporary
 * directory and collects its output. ServerProcess starts search_server, waits for its port file
 * and stops it with SIGTERM, then SIGKILL, on destruction. RawExchange, RequestFrame and
 * DecodeReplyFrame send raw bytes and build or check big-endian length-prefixed frames.
 */
#include "process_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "quicklz.h"
#include "test_paths.h"

namespace orvik_test {

// The count takes in the "." and ".." entries and the descriptor opendir itself holds; it is -1
// when the directory cannot be opened.
int OpenDescriptorCount() {
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

namespace {

std::string MakeTempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "orvik_proc_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so on success pattern names the created directory; an
  // empty string means failure.
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The command that runs a program of this build: in a cross build its
// emulator's words (the build's CMAKE_CROSSCOMPILING_EMULATOR, separated by
// spaces) and then the program; otherwise the program alone.
std::vector<std::string> TargetCommand(const std::string &exe) {
  std::vector<std::string> words;
#ifdef ORVIK_TEST_EMULATOR
  std::istringstream emulator(ORVIK_TEST_EMULATOR);
  // operator>> splits on any whitespace, e.g. "emu -L /sysroot" gives three words ahead of exe.
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  words.push_back(exe);
  return words;
}

// fork + exec of command (program, then its first arguments) and args, with
// standard streams redirected to files.
pid_t Spawn(const std::vector<std::string> &command,
            const std::vector<std::string> &args, const std::string &sCwd,
            const std::string &sIn, const std::string &sOut,
            const std::string &sErr) {
  std::vector<std::string> all = command;
  all.insert(all.end(), args.begin(), args.end());
  // argv is built before fork, so the child needs no allocation before execv; its pointers live in
  // all, which outlasts the call.
  std::vector<char *> argv;
  for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child exits 126 when it cannot change directory or open its files, and 127 when execv
    // fails, so these reach the parent as exit codes.
    if (!sCwd.empty() && chdir(sCwd.c_str()) != 0) _exit(126);
    const int in = open(sIn.c_str(), O_RDONLY);
    const int out = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // or a FIFO
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid up to nTimeoutSec; exit code, or -1 (still running/killed).
int WaitFor(pid_t pid, int nTimeoutSec, bool bKill) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSec);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Only a normal exit yields a code; a child ended by a signal gives -1, the same as a timeout.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    // The child is checked at least once, even with nTimeoutSec 0, and then every 10 ms.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (bKill) {
    kill(pid, SIGKILL);
    // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace

ProcessResult RunProgram(const std::string &exe,
                         const std::vector<std::string> &args,
                         const std::string &sCwd, const std::string &sInput,
                         int nTimeoutSec) {
  ProcessResult result;
  const std::string dir = MakeTempDir();
  // EXPECT rather than ASSERT lets the function still return a result after a failure.
  EXPECT_FALSE(dir.empty());
  const std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
  WriteBinaryFile(in, sInput);
  const pid_t pid = Spawn(TargetCommand(exe), args, sCwd, in, out, err);
  EXPECT_GT(pid, 0);
  if (pid > 0) {
    // With bKill true, a program that runs past nTimeoutSec is killed and reaped, and nExitCode is
    // -1.
    result.nExitCode = WaitFor(pid, nTimeoutSec, true);
    EXPECT_NE(result.nExitCode, -1) << exe << " did not finish";
  }
  result.sOut = ReadFileIfAny(out);
  result.sErr = ReadFileIfAny(err);
  std::filesystem::remove_all(dir);
  return result;
}

std::string SearchAgentPath() { return BinaryDir() + "/search_agent"; }
std::string SearchServerPath() {
  const char *env = getenv("ORVIK_SEARCH_SERVER");
  // A nonempty ORVIK_SEARCH_SERVER overrides the built server's path; an empty value counts as
  // unset.
  if (env != nullptr && *env != '\0') return env;
  return BinaryDir() + "/Src/SearchServer/search_server";
}

bool ServerProcess::Start(const std::string &sCorpus,
                          const std::vector<std::string> &extraArgs, StdErrTo errTo) {
  dir_ = MakeTempDir();
  // The read descriptor is held in pipeHoldFd_ until the destructor, so the FIFO keeps a reader
  // and the server's writes block instead of failing with no reader.
  if (errTo == StdErrTo::kUnreadPipe) {
    // A FIFO held open here for reading and never read: the server's writes
    // to it block once its buffer is full.
    if (mkfifo((dir_ + "/err").c_str(), 0600) != 0 ||
        (pipeHoldFd_ = open((dir_ + "/err").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
      ADD_FAILURE() << "cannot make the pipe for standard error";
      return false;
    }
  }
  // With sValue null, given asks only whether sArg appears; otherwise sArg must be followed by
  // exactly sValue, e.g. "--port" then "none".
  const auto given = [&extraArgs](const char *sArg, const char *sValue) {
    for (size_t i = 0; i < extraArgs.size(); ++i)
      if (extraArgs[i] == sArg && (sValue == nullptr ||
                                   (i + 1 < extraArgs.size() && extraArgs[i + 1] == sValue)))
        return true;
    return false;
  };
  const bool bTls = given("--tls-port", nullptr);
  // The plain port is used unless the caller passes --port none; then the wait below watches the
  // TLS port file instead.
  const bool bPlain = !given("--port", "none");
  const std::string tlsPortFile = dir_ + "/tlsport";
  const std::string portFile = bPlain ? PortFile() : tlsPortFile;
  std::vector<std::string> args{"--corpus", sCorpus, "--host", "127.0.0.1"};
  // --port 0 has the server report its port through the port file; the caller's extraArgs are
  // appended after these.
  if (bPlain) args.insert(args.end(), {"--port", "0", "--port-file", PortFile()});
  if (bTls) args.insert(args.end(), {"--tls-port-file", tlsPortFile});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  WriteBinaryFile(dir_ + "/in", "");
  pid_ = Spawn({SearchServerPath()}, args, dir_, dir_ + "/in", dir_ + "/out",
               dir_ + "/err");
  // Up to 3000 tries 10 ms apart, about 30 s, for the port file to hold a number; a child that
  // exits meanwhile ends the loop with pid_ -1.
  for (int i = 0; i < 3000 && pid_ > 0; ++i) {
    std::ifstream in(portFile);
    int nPort = 0;
    if (in >> nPort) {
      // The server writes the TLS port's file before the plain one's.
      std::ifstream tlsIn(tlsPortFile);
      if (bTls && !(tlsIn >> tlsPort_)) ADD_FAILURE() << "no TLS port file";
      if (bPlain) port_ = nPort;
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "search_server did not start: " << StdErr();
  return false;
}

int ServerProcess::WaitExit(int nTimeoutSec) {
  if (pid_ <= 0) return -1;
  const int code = WaitFor(pid_, nTimeoutSec, false);
  int status = 0;
  // pid_ is cleared once the child has exited or waitpid no longer returns 0, so Signal and the
  // destructor leave it alone; a child still running keeps pid_ for the destructor.
  if (code != -1 || waitpid(pid_, &status, WNOHANG) != 0) pid_ = -1;
  return code;
}

std::string ServerProcess::StdErr() const {
  // With the FIFO, standard error is never read, so the result is empty.
  return pipeHoldFd_ >= 0 ? std::string() : ReadFileIfAny(dir_ + "/err");
}

void ServerProcess::Signal(int nSignal) const {
  if (pid_ > 0) kill(pid_, nSignal);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    // SIGTERM first; WaitFor with bKill then sends SIGKILL after 10 s and reaps the child.
    kill(pid_, SIGTERM);
    if (WaitFor(pid_, 10, true) == -1) {
      // killed after the grace period
    }
  }
  if (pipeHoldFd_ >= 0) close(pipeHoldFd_);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string RawExchange(int port, const std::string &bytes,
                        bool bShutdownWrite, int nTimeoutSec,
                        bool *pbConnected) {
  // *pbConnected tells a caller whether connect succeeded, which an empty reply alone cannot show.
  if (pbConnected) *pbConnected = false;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::string();
  }
  if (pbConnected) *pbConnected = true;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; sending stops at
    // the first failure, and the reply is still read.
    const ssize_t r = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) break;
    sent += static_cast<size_t>(r);
  }
  // Shutting down the write side sends end-of-stream to the server while the reply can still be
  // read.
  if (bShutdownWrite) shutdown(fd, SHUT_WR);
  std::string got;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSec);
  char buf[65536];
  // Reads until the peer closes, a read fails or the deadline passes; each poll waits only for the
  // time left, so the whole read stays within nTimeoutSec.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return got;
}

// Four big-endian 32-bit words (12 plus the text size, nStart, nPageCount, text size) then the
// text; for "ab" the first word is 14 and the frame is 18 bytes.
std::string RequestFrame(const std::string &sText, int nStart, int nPageCount) {
  std::string f;
  auto put = [&f](uint32_t v) {
    f += static_cast<char>(v >> 24);
    f += static_cast<char>(v >> 16);
    f += static_cast<char>(v >> 8);
    f += static_cast<char>(v);
  };
  put(static_cast<uint32_t>(12 + sText.size()));
  put(static_cast<uint32_t>(nStart));
  put(static_cast<uint32_t>(nPageCount));
  put(static_cast<uint32_t>(sText.size()));
  return f + sText;
}

bool DecodeReplyFrame(const std::string &frame, int *pnLength,
                      std::string *psText) {
  if (frame.size() < 4) {
    ADD_FAILURE() << "reply frame of " << frame.size() << " bytes";
    return false;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(frame.data());
  // The length is read big-endian as signed; the payload size is its magnitude, e.g. -20 means 20
  // bytes, while *pnLength keeps the sign.
  const int32_t n = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                         (uint32_t{p[2]} << 8) | uint32_t{p[3]});
  *pnLength = n;
  // Negating through int64_t keeps -2147483648 from overflowing.
  const size_t mag = n < 0 ? static_cast<size_t>(-static_cast<int64_t>(n)) : static_cast<size_t>(n);
  if (frame.size() != 4 + mag) {
    ADD_FAILURE() << "length field " << n << " but " << frame.size() - 4 << " payload bytes";
    return false;
  }
  psText->clear();
  // A zero length stands for an empty text with no compressed block.
  if (mag == 0) return true;
  size_t nBlock = 0, nText = 0;
  // The header check must pass and report a block size equal to the whole payload; the output is
  // then sized to the header's text length before decompressing.
  if (!qlz_header_checked(frame.data() + 4, mag, &nBlock, &nText) || nBlock != mag) {
    ADD_FAILURE() << "payload is not one QuickLZ block";
    return false;
  }
  psText->resize(nText);
  if (qlz_decompress_safe(frame.data() + 4, mag, &(*psText)[0], nText) != nText) {
    ADD_FAILURE() << "payload does not decompress";
    return false;
  }
  return true;
}

}  // namespace orvik_test
