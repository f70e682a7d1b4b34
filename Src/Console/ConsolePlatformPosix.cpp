#include "ConsolePlatform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace console_platform {

namespace {

int g_nInterruptPipe[2] = {-1, -1};
struct sigaction g_previousAction;

// Async-signal-safe: one write, errno kept. A full pipe already holds an
// interrupt not yet taken, so a byte that does not fit loses nothing.
void OnInterrupt(int) {
  const int nSaved = errno;
  const char c = 'i';
  const ssize_t nWritten = write(g_nInterruptPipe[1], &c, 1);
  (void)nWritten;
  errno = nSaved;
}

bool SetFlags(int fd) {
  return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

void WriteBytesUnchanged(FILE *fp) { (void)fp; }

bool IsTerminal(FILE *fp) { return fp != nullptr && isatty(fileno(fp)) == 1; }

bool CatchInterrupts() {
  if (g_nInterruptPipe[0] >= 0) return true;
  if (pipe(g_nInterruptPipe) != 0) {
    g_nInterruptPipe[0] = g_nInterruptPipe[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The waits that Ctrl-C must end poll the pipe; every other call (the
  // writes of a long reply, say) is resumed, so no output is lost to EINTR.
  action.sa_flags = SA_RESTART;
  if (!SetFlags(g_nInterruptPipe[0]) || !SetFlags(g_nInterruptPipe[1]) ||
      sigaction(SIGINT, &action, &g_previousAction) != 0) {
    close(g_nInterruptPipe[0]);
    close(g_nInterruptPipe[1]);
    g_nInterruptPipe[0] = g_nInterruptPipe[1] = -1;
    return false;
  }
  return true;
}

int InterruptFd() { return g_nInterruptPipe[0]; }

bool TakeInterrupts() {
  if (g_nInterruptPipe[0] < 0) return false;
  bool bAny = false;
  char sBuf[64];
  ssize_t n;
  while ((n = read(g_nInterruptPipe[0], sBuf, sizeof sBuf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) bAny = true;
  return bAny;
}

void ReleaseInterrupts() {
  if (g_nInterruptPipe[0] < 0) return;
  sigaction(SIGINT, &g_previousAction, nullptr);
  close(g_nInterruptPipe[0]);
  close(g_nInterruptPipe[1]);
  g_nInterruptPipe[0] = g_nInterruptPipe[1] = -1;
}

}  // namespace console_platform
