#include "RequestRead.h"

#include <sys/socket.h>

#include <cerrno>

namespace search_server {

ReadResult ReadRequest(int fd, RequestReader &reader, bool bHeadOnly) {
  char buf[65536];
  for (;;) {
    if (reader.HasHead() && bHeadOnly) return {ReadOutcome::kHeadRead, 0};
    const size_t nWant = reader.HasHead() ? sizeof buf : reader.HeadBytesMissing();
    const ssize_t r = recv(fd, buf, nWant, 0);
    if (r > 0) {
      switch (reader.Feed(buf, static_cast<size_t>(r))) {
        case RequestReader::State::kBad: return {ReadOutcome::kBad, 0};
        case RequestReader::State::kDone: return {ReadOutcome::kDone, 0};
        case RequestReader::State::kNeedMore: continue;
      }
    }
    if (r == 0) return {ReadOutcome::kClosed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::kWouldBlock, 0};
    return {ReadOutcome::kFailed, errno};
  }
}

}  // namespace search_server
