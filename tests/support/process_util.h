// Running the project's programs from tests: one-shot runs with captured
// output, a search_server started on 127.0.0.1 with an OS-chosen port, and a
// raw TCP exchange for frame-level checks.
#ifndef ORVIK_TEST_PROCESS_UTIL_H
#define ORVIK_TEST_PROCESS_UTIL_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvik_test {

// Number of descriptors this process has open (the entries of
// /proc/self/fd, the listing's own included), or -1 when it cannot be read.
int OpenDescriptorCount();

struct ProcessResult {
  int nExitCode = -1;  // exit status; -1 when killed or not started
  std::string sOut;    // standard output
  std::string sErr;    // standard error
};

// Runs exe, a program of this build, with args in folder sCwd, feeding sInput
// on standard input. In a cross build it runs under the build's emulator
// (ORVIK_TEST_EMULATOR). Kills it after nTimeoutSec seconds (then nExitCode
// is -1).
ProcessResult RunProgram(const std::string &exe,
                         const std::vector<std::string> &args,
                         const std::string &sCwd, const std::string &sInput,
                         int nTimeoutSec = 60);

// <BinaryDir>/search_agent, and the search_server that the tests start:
// $ORVIK_SEARCH_SERVER when set (a cross build uses the build machine's),
// else <BinaryDir>/Src/SearchServer/search_server.
std::string SearchAgentPath();
std::string SearchServerPath();

// A search_server child process on 127.0.0.1, port chosen by the system.
// The destructor stops it (SIGTERM, then SIGKILL) and reaps it.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // Where the server's standard error goes: a file (StdErr() reads it), or a
  // pipe that nobody reads (StdErr() is empty).
  enum class StdErrTo { kFile, kUnreadPipe };

  // Starts the server on sCorpus with extra arguments; waits until its port
  // file appears. With "--tls-port" among them, the TLS port is written to a
  // file of its own (tlsPort() reads it); with "--port none", that file alone
  // is waited for. False (with a test failure) when it does not start.
  bool Start(const std::string &sCorpus,
             const std::vector<std::string> &extraArgs = {},
             StdErrTo errTo = StdErrTo::kFile);
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  pid_t pid() const { return pid_; }
  // Waits up to nTimeoutSec for the process to end by itself; its exit code,
  // or -1 when it is still running.
  int WaitExit(int nTimeoutSec);
  // Standard error of the server so far.
  std::string StdErr() const;
  // Sends the signal to the server process.
  void Signal(int nSignal) const;
  // The port file the server was told to write.
  std::string PortFile() const { return dir_ + "/port"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int tlsPort_ = 0;
  std::string dir_;  // holds the port file and the captured output
  int pipeHoldFd_ = -1;  // keeps the unread pipe's reading end open
};

// Connects to 127.0.0.1:port, sends bytes, half-closes when bShutdownWrite,
// and returns everything received until the server closes (or nTimeoutSec
// passes). *pbConnected tells whether the connection was made.
std::string RawExchange(int port, const std::string &bytes,
                        bool bShutdownWrite = false, int nTimeoutSec = 20,
                        bool *pbConnected = nullptr);

// A request frame: length, start, page count, text length, text.
std::string RequestFrame(const std::string &sText, int nStart, int nPageCount);

// Decodes a reply frame: stores the signed length field and the decompressed
// text. False (with a test failure) when the frame is not one whole block.
bool DecodeReplyFrame(const std::string &frame, int *pnLength,
                      std::string *psText);

}  // namespace orvik_test

#endif  // ORVIK_TEST_PROCESS_UTIL_H
