// Clients and probes for search_server's program tests: whole sends, reading
// one reply, a timed normal query, crowds of waiting connections, what /proc
// tells of the server process, and the one factor by which sanitizer builds
// stretch time bounds.
// POSIX only; header-only, like loopback_client.h (for tests: it uses
// GoogleTest).
#ifndef ORVIK_TEST_SERVER_CLIENTS_H
#define ORVIK_TEST_SERVER_CLIENTS_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"
#include "process_util.h"
#include "sanitizer_build.h"

namespace orvik_test {

// How much longer than a release build a sanitizer build may take for a
// bounded wait: the server and the test both run several times slower under
// AddressSanitizer and ThreadSanitizer. Every time bound of the server's
// program tests is multiplied by it.
#ifdef ORVIK_SANITIZED
constexpr double kSlowBuildFactor = 5;
#else
constexpr double kSlowBuildFactor = 1;
#endif

// seconds, stretched by kSlowBuildFactor.
inline double Bound(double seconds) { return seconds * kSlowBuildFactor; }

inline bool SendAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Reads one reply from fd until the server closes it (at most nTimeoutSec);
// its text, or "" when there is none.
inline std::string ReadReply(int fd, int nTimeoutSec = 20, int *pnLength = nullptr) {
  std::string got;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nTimeoutSec);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  int n = 0;
  std::string sText;
  if (got.empty() || !DecodeReplyFrame(got, &n, &sText)) return std::string();
  if (pnLength != nullptr) *pnLength = n;
  return sText;
}

// Sends sText as a request from sFrom (a loopback address, or the default)
// and returns its reply text ("" for none) and, in *pSeconds, how long the
// whole exchange took.
inline std::string TimedRequest(int port, const std::string &sText, double *pSeconds,
                                const char *sFrom = nullptr, int nTimeoutSec = 30) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ConnectLoopback(port, sFrom);
  std::string sReply;
  if (fd >= 0 && SendAll(fd, RequestFrame(sText, 0, 30))) sReply = ReadReply(fd, nTimeoutSec);
  if (fd >= 0) close(fd);
  *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return sReply;
}

// The first bytes of a request announcing a body of nBody bytes (at least
// 12): the length field, start, page count and text length.
inline std::string RequestHead(size_t nBody) {
  return RequestFrame(std::string(nBody - 12, 'a'), 0, 30).substr(0, 16);
}

// Connections that each send the same bytes and then wait; closed at the end.
// fds holds those that were made and took the bytes.
struct Crowd {
  // n connections that connect() makes (a descriptor each, or -1).
  Crowd(int n, const std::string &bytes, const std::function<int()> &connect) {
    for (int i = 0; i < n; ++i) {
      const int fd = connect();
      if (fd >= 0 && SendAll(fd, bytes)) fds.push_back(fd);
      else if (fd >= 0) close(fd);
    }
  }
  // n connections to 127.0.0.1:port from sFrom (a loopback address).
  Crowd(int port, int n, const std::string &bytes, const char *sFrom)
      : Crowd(n, bytes, [port, sFrom]() { return ConnectLoopback(port, sFrom); }) {}
  ~Crowd() {
    for (int fd : fds) close(fd);
  }
  Crowd(const Crowd &) = delete;
  Crowd &operator=(const Crowd &) = delete;
  std::vector<int> fds;
};

// CPU seconds the process has used (user and system).
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name (which ends with the last ')'): state is
  // the 3rd field, utime the 14th and stime the 15th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline size_t OpenDescriptors(pid_t pid) {
  size_t n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

// Resident memory of the process, in MiB.
inline double RssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Raises this process's descriptor limit to its hard limit, for tests that
// open many connections at once.
inline void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Whether the server's standard error shows sText within nSeconds (its log
// lines are written by a thread of their own, a moment after the event).
inline testing::AssertionResult StdErrShows(const ServerProcess &server,
                                            const std::string &sText, double nSeconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(Bound(nSeconds) * 1000));
  std::string sErr;
  while (std::chrono::steady_clock::now() < deadline) {
    sErr = server.StdErr();
    if (sErr.find(sText) != std::string::npos) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return testing::AssertionFailure() << "no \"" << sText << "\" in: " << sErr;
}

// Whether the server has closed fd (a read gives the end or a reset) within
// nTimeoutSec; bytes it sends meanwhile are read and dropped.
inline bool ClosedByServer(int fd, double nTimeoutSec) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(nTimeoutSec * 1000));
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return true;
  }
}

}  // namespace orvik_test

#endif  // ORVIK_TEST_SERVER_CLIENTS_H
