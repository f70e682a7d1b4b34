// One exchange over one connection; see Exchange.h.
#include "Exchange.h"

#include <string.h>

#ifndef _WIN32
#include <netinet/tcp.h>  // TCP_NODELAY
#endif

#include <new>

#include "OrvikAgentAPI.h"
#include "ReplyFrame.h"
#include "ReplyMemory.h"
#include "TlsClient.h"
#include "scompat.h"

namespace {

// Longest payload received into a buffer sized once from its announced
// length (a reply text of 100 MiB and more at the usual compression); a
// longer one goes into a buffer grown as the bytes arrive, so that a large
// announced length takes memory only once the bytes are really there.
constexpr size_t kWholePayload = size_t{32} << 20;

// Most bytes one receive call asks for.
constexpr size_t kMaxRecv = size_t{1} << 30;

bool WouldBlock(int nErr) { return nErr == EAGAIN || nErr == EWOULDBLOCK; }

}  // namespace

int SetFailure(QueryFailure *pFailure, int nCode, const char *sStep, std::string sReason,
               int nSystemCode) {
  pFailure->nCode = nCode;
  pFailure->sStep = sStep;
  pFailure->sReason = std::move(sReason);
  pFailure->nSystemCode = nSystemCode;
  return nCode;
}

void CExchange::UseTls(const TlsSettings *pSettings, const std::string &sHost,
                       const std::string &sKey) {
  m_pTlsSettings = pSettings;
  m_sTlsHost = sHost;
  m_sTlsKey = sKey;
}

int CExchange::Start(const ResolvedAddress &address, const std::string *pFrame,
                     QueryFailure *pFailure) {
  Close();
  m_pFrame = pFrame;
  m_nSent = 0;
  m_nLengthGot = 0;
  m_nPayload = m_nPayloadGot = m_nPayloadRoom = 0;
  m_pPayload.reset();
  m_pDecoder.reset();
  m_pTls.reset();
  m_hSocket = OpenStreamSocketOf(address.addr.ss_family, true);
  if (m_hSocket == INVALID_SOCKET) {
    const int nErr = SocketErrno();
    return SetFailure(pFailure, nErr == ENOMEM || nErr == ENOBUFS ? ORVIK_E_NOMEM : ORVIK_E_SOCKET,
                      "socket", strerror(nErr), nErr);
  }
  m_phase = Phase::kConnecting;
  if (connect(m_hSocket, reinterpret_cast<const struct sockaddr *>(&address.addr),
              address.nLen) == 0)
    return Connected(pFailure);
  const int nErr = SocketConnectErrno();
  if (nErr == EINPROGRESS || nErr == EINTR) return kExchangePending;
  Close();
  return SetFailure(pFailure, ORVIK_E_CONNECT, "connect", strerror(nErr), nErr);
}

short CExchange::Events() const {
  if (m_pTls && m_phase >= Phase::kHandshake) return m_pTls->Events();
  return m_phase == Phase::kConnecting || m_phase == Phase::kSending ? POLLOUT : POLLIN;
}

int CExchange::Step(QueryFailure *pFailure) {
  int rc = kExchangePending;
  if (m_phase == Phase::kConnecting) rc = Connected(pFailure);
  if (rc == kExchangePending && m_phase == Phase::kHandshake) rc = Handshake(pFailure);
  if (rc == kExchangePending && m_phase == Phase::kSending) rc = SendSome(pFailure);
  if (rc == kExchangePending && m_phase == Phase::kLength) rc = ReceiveLength(pFailure);
  if (rc == kExchangePending && m_phase == Phase::kPayload) rc = ReceivePayload(pFailure);
  if (rc != kExchangePending && rc != ORVIK_OK) Close();
  return rc;
}

// A connect under way has ended when the socket is writable; SO_ERROR tells
// how. Still under way: pending.
int CExchange::Connected(QueryFailure *pFailure) {
  if (m_phase == Phase::kConnecting) {
    const int rc = ConnectOutcome(pFailure);
    if (rc != ORVIK_OK) return rc;
  }
  if (m_pTlsSettings == nullptr) {
    m_phase = Phase::kSending;
    return kExchangePending;
  }
  // A handshake is several small writes in turn; without this, the kernel
  // would hold one back for the peer's delayed acknowledgement (40 ms). A
  // socket that refuses it still works, only slower.
  const int nOn = 1;
  (void)setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&nOn),
                   sizeof nOn);
  m_pTls.reset(new (std::nothrow) CTlsConnection);
  if (!m_pTls) return SetFailure(pFailure, ORVIK_E_NOMEM, "tls", "no memory for TLS");
  const int rc = m_pTls->Begin(m_hSocket, *m_pTlsSettings, m_sTlsHost, m_sTlsKey, pFailure);
  if (rc != ORVIK_OK) return rc;
  m_phase = Phase::kHandshake;
  return kExchangePending;
}

int CExchange::Handshake(QueryFailure *pFailure) {
  const int rc = m_pTls->Handshake(pFailure);
  if (rc == ORVIK_OK) {
    m_phase = Phase::kSending;
    return kExchangePending;
  }
  return rc;
}

long CExchange::Send(const char *p, size_t n, int *pErr, QueryFailure *pFailure) {
  if (m_pTls) return m_pTls->Write(p, n, pErr, "send", pFailure);
  const int nSent = send(m_hSocket, p, n > kMaxRecv ? static_cast<int>(kMaxRecv) : static_cast<int>(n),
                         ORVIK_SEND_FLAGS);
  if (nSent < 0) *pErr = SocketErrno();
  return nSent;
}

long CExchange::Recv(char *p, size_t n, int *pErr, QueryFailure *pFailure) {
  if (m_pTls) return m_pTls->Read(p, n, pErr, "receive", pFailure);
  const int nGot = recv(m_hSocket, p, n > kMaxRecv ? static_cast<int>(kMaxRecv) : static_cast<int>(n), 0);
  if (nGot < 0) *pErr = SocketErrno();
  return nGot;
}

// Whether the connect under way ended: ORVIK_OK connected, pending, or its
// failure.
int CExchange::ConnectOutcome(QueryFailure *pFailure) {
  const int nReady = PollSocket(m_hSocket, POLLOUT, 0);
  if (nReady == 0) return kExchangePending;
  int nErr = 0;
  socklen_t nLen = sizeof nErr;
  if (nReady < 0 ||
      getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&nErr), &nLen) != 0)
    nErr = SocketErrno();
  else
    nErr = SocketErrnoOf(nErr);  // SO_ERROR holds the system's own code
  if (nErr == EINTR) return kExchangePending;
  if (nErr != 0) return SetFailure(pFailure, ORVIK_E_CONNECT, "connect", strerror(nErr), nErr);
  return ORVIK_OK;
}

int CExchange::SendSome(QueryFailure *pFailure) {
  const size_t nFrame = m_pFrame->size();
  while (m_nSent < nFrame) {
    int nErr = 0;
    const long n = Send(m_pFrame->data() + m_nSent, nFrame - m_nSent, &nErr, pFailure);
    if (n >= 0) {
      m_nSent += static_cast<size_t>(n);
      continue;
    }
    if (n == -2) return pFailure->nCode;
    if (nErr == EINTR) continue;
    if (WouldBlock(nErr) || nErr == ENOTCONN) return kExchangePending;
    return FailIo(pFailure, ORVIK_E_SEND, "send", nErr);
  }
  pFailure->bRequestSent = true;
  m_phase = Phase::kLength;
  return kExchangePending;
}

// One receive of at most n bytes into p: ORVIK_OK with *pnGot above 0,
// kExchangePending when nothing has arrived, or the failure (the server
// closed the connection, the system's error, a TLS fault).
int CExchange::ReceiveSome(char *p, size_t n, size_t *pnGot, QueryFailure *pFailure) {
  for (;;) {
    int nErr = 0;
    const long nGot = Recv(p, n, &nErr, pFailure);
    if (nGot > 0) {
      *pnGot = static_cast<size_t>(nGot);
      return ORVIK_OK;
    }
    if (nGot == -2) return pFailure->nCode;
    if (nGot < 0 && nErr == EINTR) continue;
    if (nGot < 0 && WouldBlock(nErr)) return kExchangePending;
    return FailIo(pFailure, ORVIK_E_RECEIVE, "receive", nGot == 0 ? 0 : nErr);
  }
}

int CExchange::ReceiveLength(QueryFailure *pFailure) {
  while (m_nLengthGot < 4) {
    size_t nGot = 0;
    const int rc = ReceiveSome(reinterpret_cast<char *>(m_length) + m_nLengthGot,
                               4 - m_nLengthGot, &nGot, pFailure);
    if (rc != ORVIK_OK) return rc;
    m_nLengthGot += nGot;
  }
  const char *sWhy = "";
  if (DecodeReplyLength(m_length, &m_nPayload, &sWhy) != ReplyStatus::kOk)
    return SetFailure(pFailure, ORVIK_E_DAMAGED, "decode", std::string("damaged reply: ") + sWhy);
  m_phase = Phase::kPayload;
  return kExchangePending;
}

// The payload lives only while the reply arrives, so it comes from the C++
// heap, whose memory the next call reuses without new page faults; the
// reply text, which outlives the call, is what needs fresh memory (see
// ReplyMemory.h). The decoder (its table is about 36 KiB) is made when the
// first payload bytes are in hand, so a request that waits for its reply
// holds none.
int CExchange::ReceivePayload(QueryFailure *pFailure) {
  if (!m_pDecoder) {
    m_pDecoder.reset(new (std::nothrow) CReplyDecoder(m_nPayload));
    if (!m_pDecoder)
      return SetFailure(pFailure, ORVIK_E_NOMEM, "receive", "no memory for a decoder");
  }
  while (m_nPayloadGot < m_nPayload) {
    if (m_nPayloadGot == m_nPayloadRoom && !GrowPayload(pFailure)) return pFailure->nCode;
    size_t nGot = 0;
    const int rc = ReceiveSome(m_pPayload.get() + m_nPayloadGot, m_nPayloadRoom - m_nPayloadGot,
                               &nGot, pFailure);
    if (rc != ORVIK_OK) return rc;
    m_nPayloadGot += nGot;
    m_pDecoder->Feed(m_pPayload.get(), m_nPayloadGot);
  }
  const char *sWhy = "";
  const ReplyStatus status = m_pDecoder->Finish(&m_pText, &m_nText, &sWhy);
  if (status == ReplyStatus::kNoMemory) return SetFailure(pFailure, ORVIK_E_NOMEM, "decode", sWhy);
  if (status != ReplyStatus::kOk)
    return SetFailure(pFailure, ORVIK_E_DAMAGED, "decode", std::string("damaged reply: ") + sWhy);
  m_pDecoder.reset();
  m_pPayload.reset();
  m_phase = Phase::kDone;
  if (m_pTls) m_pTls->Finish();
  Close();
  return ORVIK_OK;
}

// Room for more payload: the whole announced payload up to kWholePayload at
// first, then doubling (never past the payload). False on no memory.
bool CExchange::GrowPayload(QueryFailure *pFailure) {
  const size_t nNewRoom = m_nPayloadRoom == 0 ? (m_nPayload < kWholePayload ? m_nPayload
                                                                           : kWholePayload)
                          : m_nPayload - m_nPayloadRoom < m_nPayloadRoom ? m_nPayload
                                                                         : 2 * m_nPayloadRoom;
  std::unique_ptr<char[]> pGrown(new (std::nothrow) char[nNewRoom]);
  if (!pGrown) {
    SetFailure(pFailure, ORVIK_E_NOMEM, "receive",
               "no memory for " + std::to_string(nNewRoom) + " payload bytes");
    return false;
  }
  if (m_nPayloadGot > 0) memcpy(pGrown.get(), m_pPayload.get(), m_nPayloadGot);
  m_pPayload = std::move(pGrown);
  m_nPayloadRoom = nNewRoom;
  return true;
}

// How far the exchange got: " (3 of 16 bytes sent)".
std::string CExchange::Progress() const {
  size_t nDone = 0, nAll = 0;
  const char *sWhat = "";
  if (m_phase == Phase::kSending) {
    nDone = m_nSent, nAll = m_pFrame->size(), sWhat = "bytes sent";
  } else if (m_phase == Phase::kLength) {
    nDone = m_nLengthGot, nAll = 4, sWhat = "length bytes";
  } else {
    nDone = m_nPayloadGot, nAll = m_nPayload, sWhat = "payload bytes";
  }
  return " (" + std::to_string(nDone) + " of " + std::to_string(nAll) + " " + sWhat + ")";
}

// A send or receive that failed: the server closed the connection (nErr 0)
// or the system's error.
int CExchange::FailIo(QueryFailure *pFailure, int nCode, const char *sStep, int nErr) {
  if (nErr == 0)
    return SetFailure(pFailure, nCode, sStep, "connection closed by the server" + Progress());
  return SetFailure(pFailure, nCode, sStep, strerror(nErr) + Progress(), nErr);
}

namespace {

const char *StepOf(CExchange::Phase phase) {
  return phase == CExchange::Phase::kConnecting  ? "connect"
         : phase == CExchange::Phase::kHandshake ? "tls"
         : phase == CExchange::Phase::kSending   ? "send"
                                                 : "receive";
}

}  // namespace

int CExchange::FailTimedOut(const std::string &sLimit, QueryFailure *pFailure) {
  const Phase phase = m_phase;
  const std::string sProgress = phase <= Phase::kHandshake ? std::string() : Progress();
  Close();
  if (phase == Phase::kConnecting)
    return SetFailure(pFailure, ORVIK_E_TIMEOUT, "connect", "no connection within the " + sLimit);
  if (phase == Phase::kHandshake)
    return SetFailure(pFailure, ORVIK_E_TIMEOUT, "tls", "no TLS handshake within the " + sLimit);
  return SetFailure(pFailure, ORVIK_E_TIMEOUT, StepOf(phase), sLimit + " passed" + sProgress);
}

int CExchange::FailCancelled(QueryFailure *pFailure) {
  const Phase phase = m_phase;
  const std::string sProgress = phase <= Phase::kHandshake ? std::string() : Progress();
  Close();
  return SetFailure(pFailure, ORVIK_E_CANCELLED, StepOf(phase),
                    "cancelled by the caller" + sProgress);
}

void CExchange::TakeReply(char **ppText, size_t *pnText) {
  *ppText = m_pText;
  *pnText = m_nText;
  m_pText = nullptr;
  m_nText = 0;
}

void CExchange::Close() {
  m_pTls.reset();
  if (m_hSocket != INVALID_SOCKET) closesocket(m_hSocket);
  m_hSocket = INVALID_SOCKET;
}

CExchange::~CExchange() {
  Close();
  if (m_pText != nullptr) FreeReplyMemory(m_pText);
}
