/*
 * Implements test_platform.h for POSIX. Most members map onto a single system call. Text
 * conversion uses iconv, and under an emulator falls back to the iconv program with a per-process
 * cache. Segment counts come from TCP_INFO and address-space limits from /proc/self/statm and
 * setrlimit. Unprivileged runs fork a child that drops groups, group and user before calling
 * run().
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "test_platform.h"

namespace orvik_test {

const int kShutdownBoth = SHUT_RDWR;

std::string MakeTempDir(const std::string &pattern) {
  std::string path = pattern;
  // mkdtemp rewrites the XXXXXX in the copy, so path holds the made folder's name on success.
  return mkdtemp(path.data()) != nullptr ? path : std::string();
}

#ifdef ORVIK_TEST_EMULATOR
namespace {

// In a cross build the emulated C library has no conversion modules (the
// cross compiler's runtime ships none), so the build machine's iconv
// program converts: the emulator starts a program of the build machine as
// the build machine does. On failure the failing byte is not known; 0 is
// reported.
bool ConvertWithProgram(const char *to, const char *from, const std::string &in,
                        std::string *pOut, size_t *pnFailedAt) {
  // Tests convert the same texts again and again; each program run is slow
  // under the emulator.
  static std::mutex mutex;
  static std::map<std::string, std::string> done;
  // NUL separators keep the parts apart: from "A" with to "BC" cannot share a key with from "AB"
  // with to "C".
  const std::string key = std::string(from) + '\0' + to + '\0' + in;
  // The lock is held across the program run, so conversions go one at a time and the map is never
  // touched concurrently.
  std::lock_guard<std::mutex> lock(mutex);
  const auto known = done.find(key);
  if (known != done.end()) {
    *pOut = known->second;
    return true;
  }
  *pnFailedAt = 0;
  const std::string dir = MakeTempDir("/tmp/orvik_iconv_XXXXXX");
  if (dir.empty()) return false;
  const std::string src = dir + "/in", dst = dir + "/out";
  std::ofstream(src, std::ios::binary) << in;
  const std::string command = std::string("iconv -f ") + from + " -t " + to + " " + src +
                              " > " + dst + " 2>/dev/null";
  // Any nonzero status, including a shell that could not start, counts as failure; the output is
  // still read into pOut.
  const bool ok = system(command.c_str()) == 0;
  std::ifstream out(dst, std::ios::binary);
  pOut->assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  unlink(src.c_str());
  unlink(dst.c_str());
  rmdir(dir.c_str());
  // Only successes are cached, so a failing text runs the program again on each call.
  if (ok) done[key] = *pOut;
  return ok;
}

}  // namespace
#endif

bool ConvertText(const char *to, const char *from, const std::string &in,
                 std::string *pOut, size_t *pnFailedAt) {
  *pnFailedAt = in.size();
  iconv_t cd = iconv_open(to, from);
#ifdef ORVIK_TEST_EMULATOR
  // Under the emulator a failed iconv_open goes to the program instead of failing.
  if (cd == reinterpret_cast<iconv_t>(-1)) return ConvertWithProgram(to, from, in, pOut, pnFailedAt);
#endif
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four bytes per input byte plus 8: between GBK and UTF-8 no character needs more than four
  // output bytes for its one or more input bytes, so one iconv call has room. Example: 3 input
  // bytes get 20.
  std::string out(in.size() * 4 + 8, '\0');
  char *src = const_cast<char *>(in.data());
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = out.size();
  // iconv stops at an invalid or incomplete sequence; src_left then tells how far it got.
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
  // Example: failing at the 5th of 8 bytes leaves src_left 4, so the offset is 8 - 4 = 4.
  if (!ok) *pnFailedAt = in.size() - src_left;
  iconv_close(cd);
  // Trimmed to what was written, so on failure pOut holds the part converted before the bad byte.
  out.resize(out.size() - dst_left);
  *pOut = out;
  return ok;
}

int DataSegmentsIn(SOCKET s) {
  struct tcp_info info;
  socklen_t info_len = sizeof info;
  memset(&info, 0, sizeof info);
  // The field counts only if the kernel's tcp_info reached past it; the memset keeps bytes it did
  // not fill at 0.
  if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
      info_len >= offsetof(struct tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
    return static_cast<int>(info.tcpi_data_segs_in);
  return -1;
}

const bool kBackslashSeparates = false;
const bool kCanRemoveOpenFile = true;
#ifdef ORVIK_TEST_EMULATOR
const bool kUnderEmulator = true;
#else
const bool kUnderEmulator = false;
#endif
// qemu-user accepts an address-space limit but does not apply it: it would
// bind the emulator itself.
const bool kCanLimitAddressSpace = !kUnderEmulator;

bool LimitAddressSpace(size_t nExtraBytes) {
  long pages = 0;
  // statm's first number is the program size in pages; a failed read leaves 0, so the limit is
  // just nExtraBytes.
  std::ifstream("/proc/self/statm") >> pages;
  // Example: 10000 pages of 4096 bytes plus 1048576 extra gives 40960000 + 1048576 = 42008576
  // bytes.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       static_cast<rlim_t>(nExtraBytes);
  struct rlimit rl;
  rl.rlim_cur = limit;
  // The hard limit is lowered too, so an unprivileged process cannot raise the limit back.
  rl.rlim_max = limit;
  return setrlimit(RLIMIT_AS, &rl) == 0;
}

const bool kLongPathsWork = true;
const bool kTzTakesDaylightRules = true;

bool MakeFolder(const std::string &path) { return mkdir(path.c_str(), 0755) == 0; }

const bool kCanMakeSymlinks = true;

bool MakeSymlink(const std::string &target, const std::string &link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool EntryExists(const std::string &path) {
  struct stat st;
  // lstat rather than stat, so a dangling link still counts as an entry.
  return lstat(path.c_str(), &st) == 0;
}

bool MakePipe(int fds[2]) { return pipe(fds) == 0; }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void SetEnvironment(const char *name, const char *value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

time_t UtcTime(struct tm *pTm) { return timegm(pTm); }

bool CanRunAsUnprivilegedUser() { return geteuid() == 0; }

const int kCannotDropPrivileges = 255;

int RunAsUnprivilegedUser(const std::function<int()> &run) {
  static const uid_t kNobody = 65534;
  fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and group are dropped while still root, since setgid would be refused after
    // setuid(65534). The last setuid(0) must fail, which shows root cannot be regained.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
        setuid(0) == 0)  // root must be gone for good
      _exit(kCannotDropPrivileges);
    // _exit skips atexit handlers and stdio flushing in the child; the mask keeps the code within
    // 0 to 255.
    _exit(run() & 0xFF);
  }
  int status = 0;
  // Retried when a signal handler installed without SA_RESTART interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives -1, apart from every exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvik_test
