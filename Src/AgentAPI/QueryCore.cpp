// One exchange: one request frame out, one reply frame in, per connection,
// all within a deadline computed once at the start.
#include "QueryCore.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "OrvikAgentAPI.h"
#include "ReplyDecoder.h"
#include "ReplyFrame.h"
#include "scompat.h"

namespace {

// Longest payload received into a buffer sized once from its announced
// length (a reply text of 100 MiB and more at the usual compression).
constexpr size_t kWholePayload = size_t{32} << 20;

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

// Records a failure and returns its code.
int Fail(QueryFailure *pFailure, int nCode, const char *sStep, std::string sReason,
         int nSystemCode = 0) {
  pFailure->nCode = nCode;
  pFailure->sStep = sStep;
  pFailure->sReason = std::move(sReason);
  pFailure->nSystemCode = nSystemCode;
  return nCode;
}

std::string Progress(size_t nDone, size_t nAll, const char *sWhat) {
  return " (" + std::to_string(nDone) + " of " + std::to_string(nAll) + " " + sWhat + ")";
}

// "deadline of 500 ms": the words for the limit a time-out ran into.
std::string DeadlineWords(int nTimeoutMs) {
  return "deadline of " + std::to_string(nTimeoutMs) + " ms";
}

// A failed send or receive cycle: time-out, closed connection or system
// error, told by nErr, the errno the cycle left (read right after it; 0 when
// the server closed the connection). nCode is the step's own failure code;
// sLimit names the limit of the waits ("deadline of 500 ms").
int FailIo(QueryFailure *pFailure, int nCode, const char *sStep, int nResult, int nErr,
           size_t nBase, size_t nAll, const char *sWhat, const std::string &sLimit) {
  const size_t nDone = nBase + static_cast<size_t>(~nResult);
  if (nErr == ETIMEDOUT)
    return Fail(pFailure, ORVIK_E_TIMEOUT, sStep,
                sLimit + " passed" + Progress(nDone, nAll, sWhat));
  if (nErr == ECANCELED)
    return Fail(pFailure, ORVIK_E_CANCELLED, sStep,
                "cancelled by the caller" + Progress(nDone, nAll, sWhat));
  if (nErr == 0)  // recv() returned 0: the server closed the connection
    return Fail(pFailure, nCode, sStep,
                "connection closed by the server" + Progress(nDone, nAll, sWhat));
  return Fail(pFailure, nCode, sStep, strerror(nErr) + Progress(nDone, nAll, sWhat), nErr);
}

// Resolves an IPv4 host name or dotted address (thread-safe resolver).
int Resolve(const char *sHost, struct in_addr *pAddr, QueryFailure *pFailure) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *pList = nullptr;
  const int rc = getaddrinfo(sHost, nullptr, &hints, &pList);
  if (rc != 0 || pList == nullptr) {
    const int nErr = SocketErrno();
    if (rc == EAI_MEMORY) return Fail(pFailure, ORVIK_E_NOMEM, "resolve", gai_strerror(rc), rc);
    return Fail(pFailure, ORVIK_E_RESOLVE, "resolve",
                rc == EAI_SYSTEM ? strerror(nErr) : rc != 0 ? gai_strerror(rc) : "no address",
                rc);
  }
  *pAddr = reinterpret_cast<struct sockaddr_in *>(pList->ai_addr)->sin_addr;
  freeaddrinfo(pList);
  return ORVIK_OK;
}

// Connects within the deadline, whose limit sLimit names. A connect that is
// under way (non-blocking socket, or a blocking one interrupted by a signal)
// is waited for and its outcome read from SO_ERROR.
int Connect(SOCKET s, const struct sockaddr *pAddr, socklen_t nAddrLen,
            const CDeadline &deadline, const std::string &sLimit, QueryFailure *pFailure) {
  if (deadline.Passed())
    return Fail(pFailure, ORVIK_E_TIMEOUT, "connect", sLimit + " passed before connecting");
  if (connect(s, pAddr, nAddrLen) == 0) return ORVIK_OK;
  int nErr = SocketConnectErrno();
  if (nErr != EINPROGRESS && nErr != EINTR)
    return Fail(pFailure, ORVIK_E_CONNECT, "connect", strerror(nErr), nErr);
  const int nReady = WaitSocket(s, POLLOUT, deadline);
  if (nReady == 0)
    return Fail(pFailure, ORVIK_E_TIMEOUT, "connect", "no connection within the " + sLimit);
  nErr = SocketErrno();
  if (nReady < 0 && nErr == ECANCELED)
    return Fail(pFailure, ORVIK_E_CANCELLED, "connect", "cancelled by the caller");
  socklen_t nLen = sizeof nErr;
  if (nReady < 0 ||
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&nErr), &nLen) != 0)
    nErr = SocketErrno();
  else
    nErr = SocketErrnoOf(nErr);  // SO_ERROR holds the system's own code
  if (nErr != 0) return Fail(pFailure, ORVIK_E_CONNECT, "connect", strerror(nErr), nErr);
  return ORVIK_OK;
}

// The whole request frame in one buffer, so that it leaves in one send: the
// body length, then the body laid out by Query2Buf.
int SendRequest(SOCKET s, const QueryRequest &request, const CDeadline &deadline,
                const std::string &sLimit, QueryFailure *pFailure) {
  const size_t nTextLen = strlen(request.sText);
  if (nTextLen > static_cast<size_t>(INT_MAX - 104))
    return Fail(pFailure, ORVIK_E_ARGUMENT, "request", "text longer than a frame can carry");
  std::unique_ptr<char, decltype(&free)> pFrame(static_cast<char *>(malloc(nTextLen + 104)),
                                                &free);
  if (!pFrame)
    return Fail(pFailure, ORVIK_E_NOMEM, "request",
                "no memory for a " + std::to_string(nTextLen + 16) + "-byte request");
  int nBodySize = 0;
  Query2Buf(request.nStart, request.nPageCount, request.sText, &nBodySize, pFrame.get() + 4);
  const uint32_t nNetSize = htonl(static_cast<uint32_t>(nBodySize));
  memcpy(pFrame.get(), &nNetSize, 4);
  const int nFrame = nBodySize + 4;
  const int nSent = SendCycleUntil(s, pFrame.get(), nFrame, 0, deadline);
  if (nSent != nFrame)
    return FailIo(pFailure, ORVIK_E_SEND, "send", nSent, SocketErrno(), 0,
                  static_cast<size_t>(nFrame), "bytes sent", sLimit);
  pFailure->bRequestSent = true;
  return ORVIK_OK;
}

// Receives the n payload bytes, handing every arrival at once to the
// decoder, so that decoding goes on while the rest is on its way. A payload
// of up to kWholePayload bytes goes into one buffer sized from its announced
// length; a longer one into a buffer grown as the bytes arrive, so that a
// large announced length (at most kMaxReplyPayload) takes memory only once
// the bytes are really there.
//
// The payload lives only during the call, so it comes from the C++ heap,
// whose memory the next call reuses without new page faults; the reply text,
// which outlives the call, is what needs fresh memory (see ReplyMemory.h).
int RecvPayload(SOCKET s, size_t n, const CDeadline &deadline, const std::string &sLimit,
                CReplyDecoder &decoder, QueryFailure *pFailure) {
  std::unique_ptr<char[]> pPayload;
  size_t nCap = n < kWholePayload ? n : kWholePayload;
  size_t nGot = 0;
  while (nGot < n) {
    if (!pPayload || nGot == nCap) {
      const size_t nNewCap = !pPayload ? nCap : (n - nCap < nCap ? n : 2 * nCap);
      std::unique_ptr<char[]> pGrown(new (std::nothrow) char[nNewCap]);
      if (!pGrown)
        return Fail(pFailure, ORVIK_E_NOMEM, "receive",
                    "no memory for " + std::to_string(nNewCap) + " payload bytes");
      if (nGot > 0) memcpy(pGrown.get(), pPayload.get(), nGot);
      pPayload = std::move(pGrown);
      nCap = nNewCap;
    }
    const int nRecv =
        RecvSomeUntil(s, pPayload.get() + nGot, static_cast<int>(nCap - nGot), 0, deadline);
    if (nRecv < 0)
      return FailIo(pFailure, ORVIK_E_RECEIVE, "receive", nRecv, SocketErrno(), nGot, n,
                    "payload bytes", sLimit);
    nGot += static_cast<size_t>(nRecv);
    decoder.Feed(pPayload.get(), nGot);
  }
  return ORVIK_OK;
}

// Everything after connecting: the request out, the reply in and decoded.
int Converse(SOCKET s, const QueryRequest &request, const CDeadline &deadline,
             const std::string &sLimit, char **ppText, size_t *pnText, QueryFailure *pFailure) {
  int rc = SendRequest(s, request, deadline, sLimit, pFailure);
  if (rc != ORVIK_OK) return rc;

  // Reply: length field, then the payload block.
  unsigned char lengthField[4];
  const int nRecv = RecvCycleUntil(s, reinterpret_cast<char *>(lengthField), 4, 0, deadline);
  if (nRecv != 4)
    return FailIo(pFailure, ORVIK_E_RECEIVE, "receive", nRecv, SocketErrno(), 0, 4,
                  "length bytes", sLimit);
  const char *sWhy = "";
  size_t nPayload = 0;
  if (DecodeReplyLength(lengthField, &nPayload, &sWhy) != ReplyStatus::kOk)
    return Fail(pFailure, ORVIK_E_DAMAGED, "decode", std::string("damaged reply: ") + sWhy);
  CReplyDecoder decoder(nPayload);
  rc = RecvPayload(s, nPayload, deadline, sLimit, decoder, pFailure);
  if (rc != ORVIK_OK) return rc;

  const ReplyStatus status = decoder.Finish(ppText, pnText, &sWhy);
  if (status == ReplyStatus::kNoMemory) return Fail(pFailure, ORVIK_E_NOMEM, "decode", sWhy);
  if (status != ReplyStatus::kOk)
    return Fail(pFailure, ORVIK_E_DAMAGED, "decode", std::string("damaged reply: ") + sWhy);
  return ORVIK_OK;
}

int FailSocket(QueryFailure *pFailure) {
  const int nErr = SocketErrno();
  return Fail(pFailure, nErr == ENOMEM || nErr == ENOBUFS ? ORVIK_E_NOMEM : ORVIK_E_SOCKET,
              "socket", strerror(nErr), nErr);
}

// The original calls' exchange: an IPv4 socket, the host's first IPv4
// address, one deadline for everything.
int Exchange(const QueryRequest &request, char **ppText, size_t *pnText,
             QueryFailure *pFailure) {
  // The one deadline of the call: every wait below is bounded by it.
  const CDeadline deadline = CDeadline::After(request.nTimeoutMs);
  const std::string sLimit = DeadlineWords(request.nTimeoutMs);
  CConnection conn;
  // Non-blocking with a deadline, so that connecting can be bounded.
  conn.m_hSocket = OpenStreamSocket(deadline.IsSet());
  if (conn.m_hSocket == INVALID_SOCKET) return FailSocket(pFailure);

  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  int rc = Resolve(request.sHost, &addr.sin_addr, pFailure);
  if (rc != ORVIK_OK) return rc;
  // Only the low 16 bits of the port count.
  addr.sin_port = htons(static_cast<uint16_t>(request.nPort & 0xFFFF));

  rc = Connect(conn.m_hSocket, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr,
               deadline, sLimit, pFailure);
  if (rc != ORVIK_OK) return rc;
  return Converse(conn.m_hSocket, request, deadline, sLimit, ppText, pnText, pFailure);
}

// Every address of a host name or literal, IPv4 and IPv6, in the resolver's
// order. Freed by the destructor.
class CAddressList {
 public:
  ~CAddressList() {
    if (m_pList != nullptr) freeaddrinfo(m_pList);
  }
  int Resolve(const char *sHost, QueryFailure *pFailure) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const int rc = getaddrinfo(sHost, nullptr, &hints, &m_pList);
    if (rc == 0 && m_pList != nullptr) return ORVIK_OK;
    const int nErr = SocketErrno();
    if (rc == EAI_MEMORY) return Fail(pFailure, ORVIK_E_NOMEM, "resolve", gai_strerror(rc), rc);
    return Fail(pFailure, ORVIK_E_RESOLVE, "resolve",
                rc == EAI_SYSTEM ? strerror(nErr) : rc != 0 ? gai_strerror(rc) : "no address",
                rc);
  }
  const struct addrinfo *First() const { return m_pList; }

 private:
  struct addrinfo *m_pList = nullptr;
};

// Sets the port of an IPv4 or IPv6 address.
void SetPort(struct sockaddr *pAddr, int nPort) {
  const uint16_t nNet = htons(static_cast<uint16_t>(nPort & 0xFFFF));
  if (pAddr->sa_family == AF_INET6)
    reinterpret_cast<struct sockaddr_in6 *>(pAddr)->sin6_port = nNet;
  else
    reinterpret_cast<struct sockaddr_in *>(pAddr)->sin_port = nNet;
}

int Attempt(const QueryRequest &request, const AttemptLimits &limits, char **ppText,
            size_t *pnText, QueryFailure *pFailure) {
  CAddressList addresses;
  int rc = addresses.Resolve(request.sHost, pFailure);
  if (rc != ORVIK_OK) return rc;
  // The caller's cancel descriptor ends every wait, whatever the limits.
  const SOCKET hCancel =
      request.nCancelFd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(request.nCancelFd);
  const CDeadline connectBy = limits.connectBy.WithCancel(hCancel);
  const CDeadline replyBy = limits.replyBy.WithCancel(hCancel);
  // Each address in turn (a name may have an IPv6 and an IPv4 one, and the
  // server listen on only one of them) until one accepts or time is up.
  for (const struct addrinfo *p = addresses.First(); p != nullptr; p = p->ai_next) {
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    CConnection conn;
    conn.m_hSocket = OpenStreamSocketOf(p->ai_family, connectBy.IsSet());
    if (conn.m_hSocket == INVALID_SOCKET) return FailSocket(pFailure);
    SetPort(p->ai_addr, request.nPort);
    rc = Connect(conn.m_hSocket, p->ai_addr, static_cast<socklen_t>(p->ai_addrlen), connectBy,
                 limits.sConnectLimit, pFailure);
    if (rc == ORVIK_E_CONNECT) continue;
    if (rc != ORVIK_OK) return rc;
    // A bounded connect needs a non-blocking socket; without a limit on the
    // rest, the exchange waits as the original calls do, on a blocking one.
    if (connectBy.IsSet() && !replyBy.IsSet() &&
        SetSocketNonBlocking(conn.m_hSocket, false) != 0)
      return FailSocket(pFailure);
    return Converse(conn.m_hSocket, request, replyBy, limits.sReplyLimit, ppText, pnText,
                    pFailure);
  }
  if (pFailure->sStep[0] == '\0')
    return Fail(pFailure, ORVIK_E_RESOLVE, "resolve", "no IPv4 or IPv6 address");
  return pFailure->nCode;
}

// Runs body and turns an exception (out of memory for a failure's words)
// into ORVIK_E_NOMEM; everything is released by then.
template <typename Body>
int Guarded(QueryFailure *pFailure, Body body) {
  try {
    return body();
  } catch (...) {
    // (The reason below fits a string's own storage: no allocation.)
    pFailure->nCode = ORVIK_E_NOMEM;
    pFailure->sStep = "memory";
    pFailure->sReason.clear();
    pFailure->sReason = "out of memory";
    return ORVIK_E_NOMEM;
  }
}

}  // namespace

int RunQuery(const QueryRequest &request, char **ppText, size_t *pnText,
             QueryFailure *pFailure) {
  *ppText = nullptr;
  *pnText = 0;
  return Guarded(pFailure, [&] { return Exchange(request, ppText, pnText, pFailure); });
}

int RunAttempt(const QueryRequest &request, const AttemptLimits &limits, char **ppText,
               size_t *pnText, QueryFailure *pFailure) {
  *ppText = nullptr;
  *pnText = 0;
  return Guarded(pFailure, [&] { return Attempt(request, limits, ppText, pnText, pFailure); });
}

std::string DescribeFailure(const char *sHost, int nPort, const QueryFailure &failure) {
  return std::string("query to ") + sHost + ":" + std::to_string(nPort & 0xFFFF) +
         " failed at " + failure.sStep + ": " + failure.sReason;
}
