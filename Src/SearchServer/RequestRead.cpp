#include "RequestRead.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace search_server {

namespace {

// The bytes the next recv may take: what is missing of the length field, or
// of the body up to the end of the window (0: the window is full).
size_t BytesWanted(const RequestReader &reader, size_t nTextWindow, size_t nBuf) {
  if (!reader.HasHead()) return reader.HeadBytesMissing();
  const size_t nAllowed = kRequestBodyHead + std::min(nTextWindow, reader.TextLength());
  const size_t nGot = reader.BodyReceived();
  return nGot >= nAllowed ? 0 : std::min(nBuf, nAllowed - nGot);
}

}  // namespace

ReadResult ReadRequest(int fd, RequestReader &reader, bool bHeadOnly, size_t nTextWindow,
                       SSL *ssl) {
  char buf[65536];
  for (;;) {
    if (reader.HasHead() && bHeadOnly) return {ReadOutcome::kHeadRead, 0};
    const size_t nWant = BytesWanted(reader, nTextWindow, sizeof buf);
    if (nWant == 0) return {ReadOutcome::kWindowFull, 0};
    const ssize_t r = ssl != nullptr ? TlsReceive(ssl, buf, nWant) : recv(fd, buf, nWant, 0);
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
