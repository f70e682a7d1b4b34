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

#include "test_platform.h"

namespace orvik_test {

const int kShutdownBoth = SHUT_RDWR;

std::string MakeTempDir(const std::string &pattern) {
  std::string path = pattern;
  return mkdtemp(path.data()) != nullptr ? path : std::string();
}

bool ConvertText(const char *to, const char *from, const std::string &in,
                 std::string *pOut, size_t *pnFailedAt) {
  *pnFailedAt = in.size();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out(in.size() * 4 + 8, '\0');
  char *src = const_cast<char *>(in.data());
  size_t src_left = in.size();
  char *dst = out.data();
  size_t dst_left = out.size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
  if (!ok) *pnFailedAt = in.size() - src_left;
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  *pOut = out;
  return ok;
}

int DataSegmentsIn(SOCKET s) {
  struct tcp_info info;
  socklen_t info_len = sizeof info;
  memset(&info, 0, sizeof info);
  if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
      info_len >= offsetof(struct tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
    return static_cast<int>(info.tcpi_data_segs_in);
  return -1;
}

const bool kBackslashSeparates = false;
const bool kCanRemoveOpenFile = true;
const bool kCanLimitAddressSpace = true;

bool LimitAddressSpace(size_t nExtraBytes) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       static_cast<rlim_t>(nExtraBytes);
  struct rlimit rl;
  rl.rlim_cur = limit;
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
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
        setuid(0) == 0)  // root must be gone for good
      _exit(kCannotDropPrivileges);
    _exit(run() & 0xFF);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvik_test
