// The query call: one request frame out, one reply frame in, per connection.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "BufferManagerAccess.h"
#include "Files/Log.h"
#include "OrvikAgentAPI.h"
#include "ReplyFrame.h"
#include "scompat.h"

namespace {

// Payload bytes are received into a buffer that grows as they arrive, so a
// large announced length costs memory only once the bytes are really there.
constexpr size_t kFirstPayloadChunk = size_t{1} << 20;

// Closes the socket and stops the socket layer on every way out.
class CConnection {
 public:
  CConnection() { InitSockets(); }
  ~CConnection() {
    if (m_hSocket != INVALID_SOCKET) closesocket(m_hSocket);
    WSACleanup();
  }
  CConnection(const CConnection &) = delete;
  CConnection &operator=(const CConnection &) = delete;

  SOCKET m_hSocket = INVALID_SOCKET;
};

void PrintSocketError(const char *sWhat) {
  printf("Error %d: %s\n", WSAGetLastError(), sWhat);
}

bool IsTimeout(int nErr) { return nErr == EAGAIN || nErr == EWOULDBLOCK; }

// Resolves an IPv4 host name or dotted address (thread-safe resolver).
bool ResolveIPv4(const char *sHost, struct in_addr *pAddr) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *pList = nullptr;
  if (getaddrinfo(sHost, nullptr, &hints, &pList) != 0 || pList == nullptr) return false;
  *pAddr = reinterpret_cast<struct sockaddr_in *>(pList->ai_addr)->sin_addr;
  freeaddrinfo(pList);
  return true;
}

enum class ConnectResult { kOk, kFailed, kTimedOut };

// Connects; with nTimeoutMs > 0 the connect is non-blocking and waits at
// most nTimeoutMs (interrupted waits resume against the same deadline), and
// the socket is then back in blocking mode.
ConnectResult ConnectWithin(SOCKET s, const struct sockaddr_in &addr, int nTimeoutMs) {
  const struct sockaddr *pAddr = reinterpret_cast<const struct sockaddr *>(&addr);
  if (nTimeoutMs <= 0)
    return connect(s, pAddr, sizeof addr) == 0 ? ConnectResult::kOk : ConnectResult::kFailed;

  if (setnonblocking(s) != 0) return ConnectResult::kFailed;
  if (connect(s, pAddr, sizeof addr) != 0) {
    if (errno != EINPROGRESS) return ConnectResult::kFailed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ConnectResult::kTimedOut;
      struct pollfd pfd = {s, POLLOUT, 0};
      const int n = poll(&pfd, 1, static_cast<int>(left.count()));
      if (n > 0) break;
      if (n == 0) return ConnectResult::kTimedOut;
      if (errno != EINTR) return ConnectResult::kFailed;
    }
    int nErr = 0;
    socklen_t nLen = sizeof nErr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &nErr, &nLen) != 0) return ConnectResult::kFailed;
    if (nErr != 0) {
      errno = nErr;
      return ConnectResult::kFailed;
    }
  }
  return setblocking(s) == 0 ? ConnectResult::kOk : ConnectResult::kFailed;
}

// Every later send and receive waits at most nTimeoutMs for progress.
bool SetIoTimeouts(SOCKET s, int nTimeoutMs) {
  struct timeval tv;
  tv.tv_sec = nTimeoutMs / 1000;
  tv.tv_usec = (nTimeoutMs % 1000) * 1000;
  return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

enum class IoResult { kOk, kFailed, kTimedOut };

IoResult SendAll(SOCKET s, const char *pBuf, int nLen) {
  errno = 0;
  if (SendCycle(s, pBuf, nLen, 0) == nLen) return IoResult::kOk;
  return IsTimeout(errno) ? IoResult::kTimedOut : IoResult::kFailed;
}

IoResult RecvAll(SOCKET s, char *pBuf, int nLen) {
  errno = 0;  // a peer that closes leaves errno alone
  if (RecvCycle(s, pBuf, nLen, 0) == nLen) return IoResult::kOk;
  return IsTimeout(errno) ? IoResult::kTimedOut : IoResult::kFailed;
}

// Receives the n payload bytes into a buffer grown as they arrive.
IoResult RecvPayload(SOCKET s, size_t n, std::unique_ptr<char[]> &pPayload) {
  size_t nCap = n < kFirstPayloadChunk ? n : kFirstPayloadChunk;
  pPayload.reset(new char[nCap > 0 ? nCap : 1]);
  size_t nGot = 0;
  while (nGot < n) {
    if (nGot == nCap) {
      const size_t nNewCap = n - nCap < nCap ? n : 2 * nCap;
      std::unique_ptr<char[]> pGrown(new char[nNewCap]);
      memcpy(pGrown.get(), pPayload.get(), nGot);
      pPayload = std::move(pGrown);
      nCap = nNewCap;
    }
    const int nWant = static_cast<int>(nCap - nGot);
    const IoResult r = RecvAll(s, pPayload.get() + nGot, nWant);
    if (r != IoResult::kOk) return r;
    nGot += static_cast<size_t>(nWant);
  }
  return IoResult::kOk;
}

// Writes the one error line that tells an operator why a reply was lost.
void LogIoFailure(IoResult r, const char *sTimedOut) {
  if (r == IoResult::kTimedOut) WriteError(sTimedOut);
}

const char *QueryOnce(const char *query_line, int nStart, int nPageCount,
                      const char *sHostInput, int iPortInput, int nTimeoutMs) {
  CConnection conn;
  conn.m_hSocket = socket(AF_INET, SOCK_STREAM, 0);
  if (conn.m_hSocket == INVALID_SOCKET) {
    PrintSocketError("no more socket resources");
    return nullptr;
  }

  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  if (!ResolveIPv4(sHostInput, &addr.sin_addr)) {
    PrintSocketError("cannot resolve hostname");
    return nullptr;
  }
  // Only the low 16 bits of the port count.
  addr.sin_port = htons(static_cast<uint16_t>(iPortInput & 0xFFFF));

  switch (ConnectWithin(conn.m_hSocket, addr, nTimeoutMs)) {
    case ConnectResult::kOk:
      break;
    case ConnectResult::kTimedOut:
      WriteError("Timed out connecting to server");
      return nullptr;
    case ConnectResult::kFailed:
      PrintSocketError("cannot connect to server");
      return nullptr;
  }
  if (nTimeoutMs > 0 && !SetIoTimeouts(conn.m_hSocket, nTimeoutMs)) return nullptr;

  // Request: the body length by itself, then the body.
  const size_t nTextLen = strlen(query_line);
  if (nTextLen > static_cast<size_t>(INT_MAX - 100)) return nullptr;
  std::unique_ptr<char, decltype(&free)> pRequest(
      static_cast<char *>(malloc(nTextLen + 100)), &free);
  if (!pRequest) return nullptr;
  int nQuerySize = 0;
  Query2Buf(nStart, nPageCount, query_line, &nQuerySize, pRequest.get());
  const uint32_t nNetSize = htonl(static_cast<uint32_t>(nQuerySize));
  IoResult r = SendAll(conn.m_hSocket, reinterpret_cast<const char *>(&nNetSize), 4);
  if (r == IoResult::kOk) r = SendAll(conn.m_hSocket, pRequest.get(), nQuerySize);
  pRequest.reset();
  if (r != IoResult::kOk) {
    LogIoFailure(r, "Timed out sending request to server");
    return nullptr;
  }

  // Reply: length field, then the payload block.
  unsigned char lengthField[4];
  r = RecvAll(conn.m_hSocket, reinterpret_cast<char *>(lengthField), 4);
  if (r != IoResult::kOk) {
    LogIoFailure(r, "Timed out waiting for reply from server");
    return nullptr;
  }
  const char *sWhy = "";
  size_t nPayload = 0;
  if (DecodeReplyLength(lengthField, &nPayload, &sWhy) != ReplyStatus::kOk) {
    WriteError(std::string("Damaged reply from server: ") + sWhy);
    return nullptr;
  }
  std::unique_ptr<char[]> pPayload;
  r = RecvPayload(conn.m_hSocket, nPayload, pPayload);
  if (r != IoResult::kOk) {
    LogIoFailure(r, "Timed out waiting for reply from server");
    return nullptr;
  }

  char *pText = nullptr;
  size_t nText = 0;
  const ReplyStatus status = DecodeReplyPayload(pPayload.get(), nPayload, &pText, &nText, &sWhy);
  pPayload.reset();
  if (status != ReplyStatus::kOk) {
    WriteError(std::string(status == ReplyStatus::kDamaged ? "Damaged reply from server: "
                                                           : "Reply from server lost: ") +
               sWhy);
    return nullptr;
  }
  std::unique_ptr<char[]> pReply(pText);

  CBufferManager *pManager = AcquireBufManager();
  if (pManager == nullptr) return nullptr;
  pManager->AddBuffer(pReply.get());  // on std::bad_alloc the reply is still ours
  return pReply.release();
}

}  // namespace

const char *orvik_query_client_ex(const char *query_line, int nStart, int nPageCount,
                                  const char *sHostInput, int iPortInput, int nTimeoutMs) {
  if (sHostInput == nullptr || iPortInput < 0) {
    WriteError("Host IP or Port ID is invalid!");
    return nullptr;
  }
  if (query_line == nullptr) {
    WriteError("Query text is null!");
    return nullptr;
  }
  try {
    return QueryOnce(query_line, nStart, nPageCount, sHostInput, iPortInput, nTimeoutMs);
  } catch (...) {
    // Out of memory somewhere on the way: everything is released by now.
    return nullptr;
  }
}

const char *orvik_query_client(const char *query_line, int nStart, int nPageCount,
                               const char *sHostInput, int iPortInput) {
  return orvik_query_client_ex(query_line, nStart, nPageCount, sHostInput, iPortInput, 0);
}
